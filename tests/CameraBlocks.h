#pragma once
// Blocks as the camera puts them on the line, framed by the simulator's
// own routines (tools/sim/Block.h), for the suites that feed recordings and
// received text.

#include "tools/sim/Block.h"

#include <QByteArray>

#include <string_view>

// "CAM_B" CR LF, the picture as hex text or as it is, "CAM_E" CR LF.
inline QByteArray FramedBlock(const QByteArray &picture, sim::DataForm form = sim::DataForm::Hex)
{
    return QByteArray::fromStdString(
        sim::FrameBlock(std::string_view(picture.constData(), std::size_t(picture.size())), form).bytes);
}

// The picture as hex text alone: pairs each followed by a space, lines of
// `pairsPerLine` pairs (0: the camera's own) ended by CR LF.
inline QByteArray HexPayload(const QByteArray &bytes, std::size_t pairsPerLine = 0)
{
    return QByteArray::fromStdString(
        sim::FormatHexPayload(std::string_view(bytes.constData(), std::size_t(bytes.size())), pairsPerLine));
}
