#include "Fields.h"
#include "core/StrToInt.h"

#include <QFile>

namespace platform {

std::int32_t FieldNumber(const QLineEdit *field)
{
    // UTF-8, the encoding of every message the error box shows.
    return StrToInt(field->text().toUtf8().toStdString());
}

std::string FileNameBytes(const QString &name)
{
    return QFile::encodeName(name).toStdString();
}

} // namespace platform
