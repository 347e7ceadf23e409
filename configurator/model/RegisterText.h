#pragma once

#include <QString>

// Register texts between their file form and the form the configuration holds.

// The display form of a register name: the apostrophe of the first "Q'" becomes "f";
// the long phrases "Действующее значение напряжения", "... силы тока" and "... междуфазного
// напряжения" become "Напряжение ", "Ток " and "Междуфазное напряжение " followed by the
// name from the 33rd, 32nd or 46th character on (counted from the start of the name,
// wherever the phrase stands). The list shows this form; `rows` keeps the stored name.
QString normaliseRegisterName(const QString& name);

// The leading decimal number of a text ("1.5abc" -> 1.5, " -2e1" -> -20); 0 when the text
// does not start with one.
double leadingDecimal(const QString& text);

// K1 from file form ("1.000" = nominal) into model form, tested with `name`:
// nominal-scaled registers take value x 5000 (x 50000 for "Частота") as a whole number;
// the others keep the value with three decimals; time rows get the empty text.
QString coefficientFromFile(const QString& text, const QString& name);
// And back: value / 5000 (/ 50000 for "Частота") with three decimals; the others their
// value with three decimals; time rows "1.000".
QString coefficientToFile(const QString& text, const QString& name);
