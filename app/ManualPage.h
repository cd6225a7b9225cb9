#pragma once
// A manual page's roff source (the man macros its pages use) as rich text
// for a text browser: headings, paragraphs, tagged paragraphs, indented
// blocks, unfilled lines, bold and italic words, and the special
// characters the pages write.

#include <QByteArray>
#include <QString>

// The page's title from .TH ("BRAVELKO(1)"), empty when it has none.
QString ManualPageTitle(const QByteArray &roff);

// The page as HTML. Requests it does not know are left out; text is
// never lost.
QString ManualPageHtml(const QByteArray &roff);
