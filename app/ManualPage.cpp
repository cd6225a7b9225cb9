/*
 * Turns the roff source of a manual page into simple HTML. The page is split into lines and fed to
 * a Renderer one by one: lines starting with a dot or an apostrophe are requests, which change its
 * state or add styled text, and the others are text. Running text gathers until an empty line or a
 * request such as PP flushes it as a paragraph, while no-fill lines gather separately for one
 * preformatted block. Both public functions render the whole page and take their part of the
 * result.
 */
#include "ManualPage.h"

#include <QStringList>

namespace {

// The request's arguments: separated by blanks, a "quoted" one may hold
// blanks ("" inside is one quote).
QStringList arguments(const QString &rest)
{
    // A quote opens a quoted argument only at the argument's start: a"b stays one word with its
    // quote. A closing quote ends the argument even without a blank after it, so "a b"c gives a b
    // and then c.
    QStringList args;
    qsizetype i = 0;
    const qsizetype n = rest.size();
    while (i < n) {
        while (i < n && rest[i] == QLatin1Char(' '))
            ++i;
        if (i >= n)
            break;
        QString arg;
        // One character of the argument; an escape keeps its backslash and
        // the character after it, so an escaped blank is part of it.
        const auto takeCharacter = [&] {
            const qsizetype length = rest[i] == QLatin1Char('\\') && i + 1 < n ? 2 : 1;
            arg += rest.mid(i, length);
            i += length;
        };
        if (rest[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (rest[i] == QLatin1Char('"')) {
                    if (i + 1 < n && rest[i + 1] == QLatin1Char('"')) {
                        arg += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                takeCharacter();
            }
        } else {
            while (i < n && rest[i] != QLatin1Char(' ')) {
                takeCharacter();
            }
        }
        // An empty pair of quotes still counts as an argument, so later ones keep their position;
        // an unclosed quote runs to the end of the line.
        args << arg;
    }
    return args;
}

// Text with its escapes resolved, as HTML.
QString inlineText(const QString &text)
{
    QString out;
    QString font; // the open font tag: "b", "i" or empty
    // Closes the open font before opening the next, so going straight from bold to italic never
    // nests or overlaps the tags.
    auto setFont = [&](const QString &tag) {
        if (!font.isEmpty())
            out += QStringLiteral("</%1>").arg(font);
        font = tag;
        if (!font.isEmpty())
            out += QStringLiteral("<%1>").arg(font);
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\\') || i + 1 >= n) {
            if (c == QLatin1Char('<'))
                out += QStringLiteral("&lt;");
            else if (c == QLatin1Char('>'))
                out += QStringLiteral("&gt;");
            else if (c == QLatin1Char('&'))
                out += QStringLiteral("&amp;");
            else
                out += c;
            continue;
        }
        const QChar e = text[++i];
        switch (e.unicode()) {
        case '-': out += QLatin1Char('-'); break;
        case 'e':
        case '\\': out += QLatin1Char('\\'); break;
        case '&':
        case '%': break;
        case ' ':
        case '~': out += QChar(0x00A0); break;
        case '"':
            return out
                   + (font.isEmpty() ? QString() : QStringLiteral("</%1>").arg(font)); // a comment to the line's end
        case 'f': {
            if (i + 1 >= n)
                break;
            const QChar f = text[++i];
            if (f == QLatin1Char('B'))
                setFont(QStringLiteral("b"));
            else if (f == QLatin1Char('I'))
                setFont(QStringLiteral("i"));
            else
                setFont({});
            break;
        }
        case '(': {
            const QString name = text.mid(i + 1, 2);
            // Steps to the second letter of the name, and the loop's own increment then goes past
            // it: after \(em in \(emx the text goes on with x.
            i += 2;
            static const struct {
                const char *name;
                char16_t character;
            } names[] = {{"->", u'→'}, {"<-", u'←'}, {"em", u'—'}, {"en", u'–'},  {"hy", u'-'}, {"bu", u'•'},
                         {"co", u'©'}, {"lq", u'“'}, {"rq", u'”'}, {"aq", u'\''}, {"dq", u'"'}, {"mu", u'×'}};
            bool known = false;
            for (const auto &entry : names) {
                if (name == QLatin1String(entry.name)) {
                    out += QChar(entry.character);
                    known = true;
                }
            }
            if (!known)
                out += name;
            break;
        }
        default: out += e;
        }
    }
    // Both ways out close the font, so one left open in a line can't spill into the HTML that
    // follows.
    setFont({});
    return out;
}

QString styled(const QString &tag, const QString &text)
{
    // The two-argument arg() fills both places in one pass, so a %1 or %2 inside the text is left
    // alone. The text must already be HTML.
    return tag.isEmpty() ? text : QStringLiteral("<%1>%2</%1>").arg(tag, text);
}

// Keeps the state between source lines: call line() for each in order, then finish() once, after
// which html is complete. m_text and m_pre hold converted text that is not yet in html.
class Renderer {
public:
    QString html;
    QString title;

    void line(const QString &raw)
    {
        if (raw.startsWith(QLatin1Char('.')) || raw.startsWith(QLatin1Char('\''))) {
            request(raw.mid(1).trimmed());
            return;
        }
        // Comes before the empty-line test, so blank lines inside a no-fill block are kept.
        if (m_noFill) {
            m_pre << inlineText(raw);
            return;
        }
        if (raw.trimmed().isEmpty()) {
            flush(); // an empty line ends the paragraph
            return;
        }
        add(inlineText(raw));
    }

    void finish()
    {
        // Writes out what is still pending, including a no-fill block that no fi request closed;
        // without it the page's last paragraph could be lost.
        flush();
        endNoFill();
    }

private:
    void request(const QString &req)
    {
        const qsizetype blank = req.indexOf(QLatin1Char(' '));
        const QString name = blank < 0 ? req : req.left(blank);
        const QStringList args = arguments(blank < 0 ? QString() : req.mid(blank + 1));
        if (name.startsWith(QLatin1String("\\\"")) || name.isEmpty())
            return; // a comment
        if (name == QLatin1String("TH")) {
            if (!args.isEmpty())
                title = QStringLiteral("%1(%2)").arg(args.value(0), args.value(1));
        } else if (name == QLatin1String("SH") || name == QLatin1String("SS")) {
            flush();
            // Undoes any RS left without its RE, so one section's indent can't run into the next.
            m_indent = 0;
            const QString tag = name == QLatin1String("SH") ? QStringLiteral("h3") : QStringLiteral("h4");
            html += styled(tag, inlineText(args.join(QLatin1Char(' '))));
            html += QLatin1Char('\n');
        } else if (name == QLatin1String("PP") || name == QLatin1String("LP") || name == QLatin1String("P")
                   || name == QLatin1String("sp")) {
            flush();
        } else if (name == QLatin1String("TP")) {
            flush();
            m_term = true;
        } else if (name == QLatin1String("IP")) {
            flush();
            if (!args.isEmpty()) {
                // Sends the tag through add() as a term, which then marks the text after it as
                // body; without a tag only the body indent applies.
                m_term = true;
                add(inlineText(args.front()));
            } else {
                m_body = true;
            }
        } else if (name == QLatin1String("RS")) {
            flush();
            ++m_indent;
        } else if (name == QLatin1String("RE")) {
            flush();
            m_indent = qMax(0, m_indent - 1);
        } else if (name == QLatin1String("nf")) {
            flush();
            m_noFill = true;
        } else if (name == QLatin1String("fi")) {
            endNoFill();
        } else if (name == QLatin1String("br")) {
            if (!m_text.isEmpty())
                m_text += QStringLiteral("<br/>");
        } else if (name == QLatin1String("B") || name == QLatin1String("I")) {
            const QString tag = name == QLatin1String("B") ? QStringLiteral("b") : QStringLiteral("i");
            QStringList words;
            for (const QString &arg : args)
                words << inlineText(arg);
            add(styled(tag, words.join(QLatin1Char(' '))));
        } else if (name.size() == 2 && QStringLiteral("BIR").contains(name[0])
                   && QStringLiteral("BIR").contains(name[1]) && name[0] != name[1]) {
            // Alternating fonts, the arguments joined without blanks.
            QString text;
            // Fonts go by the argument's position: BR with the arguments ls (1) gives a bold ls
            // followed directly by a plain (1).
            for (qsizetype i = 0; i < args.size(); ++i) {
                const QChar f = name[i % 2];
                const QString tag = f == QLatin1Char('B')   ? QStringLiteral("b")
                                    : f == QLatin1Char('I') ? QStringLiteral("i")
                                                            : QString();
                text += styled(tag, inlineText(args[i]));
            }
            add(text);
        }
        // Other requests (hyphenation, adjusting) change nothing shown here.
    }

    // A line of output text: the term of a tagged paragraph, or more of the
    // paragraph.
    void add(const QString &text)
    {
        // The first output after TP becomes the term, whether it is plain text or comes from a B
        // or BR request, since both pass through here.
        if (m_term) {
            emitParagraph(m_indent, text, true);
            m_term = false;
            m_body = true;
            return;
        }
        if (!m_text.isEmpty() && !m_text.endsWith(QLatin1String("<br/>")))
            m_text += QLatin1Char(' ');
        m_text += text;
    }

    void flush()
    {
        // At indent 1 a term stands at 28 pixels and its body at 56. Clearing the flags below ends
        // the tagged paragraph, so text after a PP is back at the term's indent.
        if (!m_text.isEmpty())
            emitParagraph(m_indent + (m_body ? 1 : 0), m_text, false);
        m_text.clear();
        m_body = false;
        m_term = false;
    }

    void endNoFill()
    {
        if (!m_noFill)
            return;
        m_noFill = false;
        html += QStringLiteral("<pre style=\"margin-left:%1px\">%2</pre>\n")
                    .arg(Step * m_indent)
                    .arg(m_pre.join(QLatin1Char('\n')));
        m_pre.clear();
    }

    void emitParagraph(int indent, const QString &text, bool term)
    {
        html += QStringLiteral("<p style=\"margin-left:%1px;%2\">%3</p>\n")
                    .arg(Step * indent)
                    .arg(term ? QStringLiteral("margin-bottom:0px") : QString(), text);
    }

    static constexpr int Step = 28; // pixels per indent
    QString m_text;
    QStringList m_pre;
    int m_indent = 0;
    bool m_term = false; // the next output line is a tagged paragraph's term
    bool m_body = false; // the paragraph is a tagged paragraph's body
    bool m_noFill = false;
};

Renderer render(const QByteArray &roff)
{
    Renderer r;
    const QStringList lines = QString::fromUtf8(roff).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        r.line(line);
    r.finish();
    return r;
}

} // namespace

QString ManualPageTitle(const QByteArray &roff)
{
    return render(roff).title;
}

QString ManualPageHtml(const QByteArray &roff)
{
    const Renderer r = render(roff);
    QString head;
    // The title was kept as plain text from the TH request, so it is escaped here; r.html is
    // already HTML.
    if (!r.title.isEmpty())
        head = QStringLiteral("<p align=\"right\"><i>%1</i></p>\n").arg(r.title.toHtmlEscaped());
    return QStringLiteral("<html><body>\n%1%2</body></html>\n").arg(head, r.html);
}
