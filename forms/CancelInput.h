#pragma once
// The Cancel controls of the windows that run requests, and the input that
// reaches the program while a request waits: a click on a Cancel control,
// and Esc, which presses the visible Cancel control of its window. Any other
// user input during the wait is dropped (the commands are disabled during
// an operation anyway).

class QAbstractButton;

// Marks a button as its window's Cancel control and makes sure the filter is
// in place (once per program). Its click should cancel the operation.
void MarkCancelControl(QAbstractButton *button);
