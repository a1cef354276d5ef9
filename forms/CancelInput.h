#pragma once
// The Cancel controls of the windows that run requests, and the input that
// reaches the program while a request waits: a click on a Cancel control,
// and Esc, which presses the visible Cancel control of its window. Any other
// user input during the wait is dropped (the commands are disabled during
// an operation anyway).

class QAbstractButton;

// While `live`, a widget and everything in it take input during a wait as
// well (the main window's grid and filter bar while a reload runs).
class QWidget;
void SetLiveDuringWait(QWidget *widget, bool live);

// Marks a button as its window's Cancel control and makes sure the filter is
// in place (once per program). Its click should cancel the operation.
void MarkCancelControl(QAbstractButton *button);
