#pragma once
// Reading the windows' edit fields as the program uses them.

#include <QLineEdit>
#include <QString>

#include <cstdint>
#include <string>

namespace platform {

// The field's number, by StrToInt(); the conversion error names the text
// as the field holds it.
std::int32_t FieldNumber(const QLineEdit *field);

// A name as the file system takes it (the bytes of a file name).
std::string FileNameBytes(const QString &name);

} // namespace platform
