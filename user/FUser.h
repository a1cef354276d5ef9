#pragma once
// The dialog that edits one user; closing it sends the differences.

#include "APIWazo.h"
#include "UserEdit.h"

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;

class TFFormUser final : public QDialog {
  Q_OBJECT
public:
  explicit TFFormUser(QWidget *parent = nullptr);
  // Shows the dialog for the listed user, then runs UpdateUser with what the
  // fields hold; res is UpdateUser's result (-1: reload the list), report
  // (when given) what became of each group of changes.
  void ShowAndGet(const TUser &user, TResExtract &res, TUpdateReport *report = nullptr);

  QFrame *PnlTitre = nullptr;
  QLabel *LabelTitre = nullptr;
  QFrame *Panel1 = nullptr;
  QLabel *lblEdFirstName = nullptr;
  QLineEdit *EdFirstName = nullptr;
  QLabel *Label1 = nullptr;
  QLineEdit *EdLastName = nullptr;
  QLabel *Label7 = nullptr;
  QLineEdit *EdEmail = nullptr;
  QLabel *Label3 = nullptr;
  QComboBox *CBBDid = nullptr;
  QLabel *Label4 = nullptr;
  QComboBox *CBBPermission = nullptr;
  // "+N more" when the user holds permissions beyond the one shown.
  QLabel *LblMorePermissions = nullptr;
  QLabel *Label5 = nullptr;
  QComboBox *CBBExtension = nullptr;
  // Under the rows while the e-mail address is one the exchange refuses.
  QLabel *LblEmailProblem = nullptr;

  // The e-mail field holds an address the exchange takes, or nothing.
  bool emailAcceptable() const;

public slots:
  // Caption and the height that ends the window below the extension row.
  void FormCreate();

  // Esc, from any field, ends here: the edits are discarded and nothing is
  // sent. Closing the window applies them.
  void reject() override;

protected:
  void closeEvent(QCloseEvent *event) override;
  // A combo box without the keyboard focus ignores the wheel.
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  // What the fields hold now, by exact value.
  TUserFields shownFields() const;
  void markEmail();

  bool m_discarded = false;
  bool m_closing = false;
};

// Created at start-up after the configuration dialog, kept until the end.
extern TFFormUser *FFormUser;
