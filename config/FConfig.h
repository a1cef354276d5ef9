#pragma once
// The configuration dialog: connection settings saved at every change, and
// the connection test.

#include "traces.h"

#include <QDialog>
#include <QList>
#include <QMetaObject>
#include <QStringList>

class QAbstractButton;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
struct TServerCertificate;

class TFormConfig final : public QDialog {
  Q_OBJECT
public:
  explicit TFormConfig(QWidget *parent = nullptr);
  // Shows the dialog modally; iRes -1 when the connection summary changed,
  // sRes the summary after closing.
  TResExtract ShowAndGet();

  QFrame *Panel = nullptr;
  QLabel *LabelTitre = nullptr;
  QFrame *PanelCrit = nullptr;
  QLabel *Label2 = nullptr;
  QComboBox *CBBPBX = nullptr;
  QLabel *Label1 = nullptr;
  QLineEdit *EdURL = nullptr;
  QLabel *lblLOgin = nullptr;
  QLineEdit *EdLogin = nullptr;
  QLabel *Label3 = nullptr;
  QLineEdit *EdPassword = nullptr;
  QLabel *LabelPasswordPlace = nullptr; // where the password is kept: keyring or settings file
  QLabel *LabelTenant = nullptr;
  QComboBox *CBBTenant = nullptr; // editable: a listed tenant, or a typed uuid
  QLabel *Label6 = nullptr;
  QAbstractButton *SwPerm = nullptr;
  QFrame *PanelPerm = nullptr;
  QLabel *Label4 = nullptr;
  QComboBox *CBBAllow = nullptr;
  QLabel *Label5 = nullptr;
  QComboBox *CBBDeny = nullptr;
  QFrame *PanelRes = nullptr;
  QPushButton *BtnStart = nullptr;
  // Beside BtnStart while the test runs: cancels it (Esc does the same).
  QPushButton *BtnCancel = nullptr;
  QPlainTextEdit *Memo1 = nullptr;

  QString sList;   // body of the last list read by the connection test
  QString sPBXold; // connection summary taken at opening

public slots:
  // Stores every field into PortConfig and saves the settings file.
  void Change();
  // The connection test: a token, then four lists, shown in the memo.
  void BtnStartClick();
  void BtnCancelClick();
  void AddMemoLine(const QString &text);
  void UpdatePermissionPanel();

private:
  // Lists the tenants the test's token may see in CBBTenant; one memo line.
  void listTenants(const QString &token);
  void attachChangeHandlers();
  void showPasswordPlace();
  void detachChangeHandlers();
  // Asks whether the changed certificate is to be trusted; "Yes" stores it.
  bool trustNewCertificate(const TServerCertificate &presented);

  QList<QMetaObject::Connection> m_changeConnections;
  bool m_certificateReplaced = false; // a new certificate was trusted since the opening
  bool m_passwordUnknown = false;     // the keyring refused the password at the opening
};

// Created at start-up after the main window, kept until the end.
extern TFormConfig *FormConfig;
