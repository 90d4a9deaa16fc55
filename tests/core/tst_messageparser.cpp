/*
 * Data-driven Qt tests for ParsedMessage::parse, which turns a raw message held as bytes into
 * header fields, a date and a body. The fields test compares decoded values row by row.
 * neverCrashes and fuzzCrashInputs feed malformed or stored inputs and check only loose
 * invariants, or that two parses agree. The hostile-structure rows check that deeply nested or
 * very large messages keep their header fields while hasBody is false. Most rows are written with
 * LF and passed through crlf, and plainHeader supplies the header that many rows share and that
 * the later checks assert on.
 */
#include "core/mail/parsedmessage.h"

#include "support/fuzzregressions.h"

#include <QTest>

using zumbex::mail::ParsedMessage;

namespace {

// Test messages are written with \n and sent with CRLF, as servers do.
QByteArray crlf(QByteArray text)
{
    // Every LF is replaced, so input that already has CRLF would gain a second CR; "a\nb" becomes
    // "a\r\nb".
    return text.replace("\n", "\r\n");
}

// Its +0100 zone is why the expected dates end in +01:00. The hostile and nesting checks assert
// this header's From, Subject and Message-ID.
const QByteArray plainHeader = "From: Ann Example <ann@example.org>\n"
                               "To: Bob <bob@example.org>\n"
                               "Subject: Hello\n"
                               "Message-ID: <1234@example.org>\n"
                               "Date: Tue, 16 Dec 2025 10:00:00 +0100\n";

} // namespace

class TstMessageParser : public QObject
{
    Q_OBJECT

private slots:
    void fields_data();
    void fields();
    void neverCrashes_data();
    void neverCrashes();
    void fuzzCrashInputs_data();
    void fuzzCrashInputs();
    void invalidDomainRepaired_data();
    void invalidDomainRepaired();
    void hostileStructureReadFromHeaders_data();
    void hostileStructureReadFromHeaders();
    void nestingWithinLimitsRead();
};

void TstMessageParser::fields_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<QString>("fromName");
    QTest::addColumn<QString>("fromAddress");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("date"); // ISO 8601 with offset; "" for none
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("html");
    QTest::addColumn<bool>("hasBody");

    // crlf also converts the body, so the expected body keeps CRLF; with no Cc header, cc is
    // empty.
    QTest::newRow("plain message")
        << crlf(plainHeader + "\nFirst line\nSecond line\n") << "1234@example.org"
        << "Ann Example"
        << "ann@example.org"
        << "Bob <bob@example.org>"
        << ""
        << "Hello"
        << "2025-12-16T10:00:00+01:00"
        << "First line\r\nSecond line\r\n"
        << false << true;

    // Not passed through crlf, so the body keeps its bare LF. The missing Message-ID gives an
    // empty string and the missing Date an invalid date.
    QTest::newRow("bare LF line ends, no Message-ID, no date")
        << QByteArray("From: ann@example.org\nSubject: Bare\n\nText\n") << ""
        << ""
        << "ann@example.org"
        << ""
        << ""
        << "Bare"
        << ""
        << "Text\n"
        << false << true;

    // The expected value drops the whitespace between the first two adjacent encoded words, keeps
    // the space before und, unfolds the continuation line and turns the Q underscore into a space.
    QTest::newRow("encoded-word subject")
        << crlf("From: a@example.org\n"
                "Subject: =?ISO-8859-1?Q?Caf=E9?= =?UTF-8?B?w7xiZXI=?= und\n"
                " =?utf-8?q?mehr_=E2=82=AC?=\n\nx\n")
        << ""
        << ""
        << "a@example.org"
        << ""
        << "" << QString::fromUtf8("Caf\u00e9\u00fcber und mehr \u20ac") << ""
        << "x\r\n"
        << false << true;

    // The -0500 offset is kept in the ISO string rather than converted to UTC.
    QTest::newRow("ISO-8859-1 name, zone west of UTC")
        << crlf("From: =?ISO-8859-1?Q?Jos=E9_P=E9rez?= <jose@example.es>\n"
                "Date: Mon, 1 Dec 2025 08:30:15 -0500\n"
                "Message-ID: <x.y@host>\n\nHola\n")
        << "x.y@host" << QString::fromUtf8("Jos\u00e9 P\u00e9rez") << "jose@example.es"
        << ""
        << ""
        << ""
        << "2025-12-01T08:30:15-05:00"
        << "Hola\r\n"
        << false << true;

    // The From bytes are not valid UTF-8 and are expected as a Latin-1 reading, while the Subject
    // bytes are valid UTF-8 and read as such. The literal is split because a hex escape takes
    // every following hex digit, and e is one.
    QTest::newRow("undeclared 8-bit header bytes")
        << crlf("From: Jos\xe9 <jose@example.es>\nSubject: Gr\xc3\xbc\xc3\x9f"
                "e\n\nx\n")
        << "" << QString::fromUtf8("Jos\u00e9") << "jose@example.es"
        << ""
        << "" << QString::fromUtf8("Gr\u00fc\u00dfe") << ""
        << "x\r\n"
        << false << true;

    // The expected output drops the quotes but keeps the comma in the name, drops the group name
    // Team and its closing semicolon, and joins both Cc headers in order.
    QTest::newRow("recipient lists with names, quotes and a group")
        << crlf("From: a@example.org\n"
                "To: \"Doe, John\" <john@example.org>, jane@example.org\n"
                "Cc: Team: c1@example.org, Carl <c2@example.org>;\n"
                "Cc: d@example.org\n\nx\n")
        << ""
        << ""
        << "a@example.org"
        << "Doe, John <john@example.org>, jane@example.org"
        << "c1@example.org, Carl <c2@example.org>, d@example.org"
        << ""
        << ""
        << "x\r\n"
        << false << true;

    // The preamble is ignored, and the base64 HTML alternative is chosen over the plain one, so
    // bodyIsHtml is true.
    QTest::newRow("multipart alternative with HTML")
        << crlf(plainHeader
                + "MIME-Version: 1.0\n"
                  "Content-Type: multipart/alternative; boundary=\"b1\"\n\n"
                  "preamble\n--b1\n"
                  "Content-Type: text/plain; charset=utf-8\n\nplain version\n--b1\n"
                  "Content-Type: text/html; charset=utf-8\n"
                  "Content-Transfer-Encoding: base64\n\n"
                + QByteArray("<p>HTML \xe2\x82\xac</p>").toBase64() + "\n--b1--\n")
        << "1234@example.org"
        << "Ann Example"
        << "ann@example.org"
        << "Bob <bob@example.org>"
        << ""
        << "Hello"
        << "2025-12-16T10:00:00+01:00" << QString::fromUtf8("<p>HTML \u20ac</p>") << true << true;

    // The body comes from the quoted-printable Latin-1 part nested in the alternative; the
    // text/plain attachment after it is not used.
    QTest::newRow("mixed: alternative in it, text attachment after")
        << crlf(plainHeader
                + "Content-Type: multipart/mixed; boundary=outer\n\n"
                  "--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
                  "--inner\nContent-Type: text/plain; charset=iso-8859-1\n"
                  "Content-Transfer-Encoding: quoted-printable\n\nS=E9ance du jour\n"
                  "--inner--\n"
                  "--outer\nContent-Type: text/plain\n"
                  "Content-Disposition: attachment; filename=notes.txt\n\nattached notes\n"
                  "--outer--\n")
        << "1234@example.org"
        << "Ann Example"
        << "ann@example.org"
        << "Bob <bob@example.org>"
        << ""
        << "Hello"
        << "2025-12-16T10:00:00+01:00" << QString::fromUtf8("S\u00e9ance du jour") << false << true;

    // With a charset it cannot name, the byte is still expected to read as é.
    QTest::newRow("unknown charset")
        << crlf("From: a@example.org\nContent-Type: text/plain; charset=x-no-such-set\n\n"
                "caf\xe9\n")
        << ""
        << ""
        << "a@example.org"
        << ""
        << ""
        << ""
        << "" << QString::fromUtf8("caf\u00e9\r\n") << false << true;

    // No delimiter matches the declared boundary, so the expected body starts after the first
    // blank line in the content and keeps the unmatched closing line.
    QTest::newRow("broken boundary")
        << crlf(plainHeader
                + "Content-Type: multipart/mixed; boundary=\"declared\"\n\n"
                  "--other\nContent-Type: text/plain\n\nlost part\n--other--\n")
        << "1234@example.org"
        << "Ann Example"
        << "ann@example.org"
        << "Bob <bob@example.org>"
        << ""
        << "Hello"
        << "2025-12-16T10:00:00+01:00"
        << "lost part\r\n--other--\r\n"
        << false << true;

    // An unreadable Date gives an invalid date, which the empty expected string routes to the
    // isValid check.
    QTest::newRow("unreadable date") << crlf("From: a@example.org\nDate: someday soon\n\nx\n") << ""
                                     << ""
                                     << "a@example.org"
                                     << ""
                                     << ""
                                     << ""
                                     << ""
                                     << "x\r\n"
                                     << false << true;

    // The zone is read as a number of any size; an absurd one is UTC.
    QTest::newRow("absurd zone") << crlf("From: a@example.org\n"
                                         "Date: Tue, 16 Dec 2025 10:00:00 -885180309\n\nx\n")
                                 << ""
                                 << ""
                                 << "a@example.org"
                                 << ""
                                 << ""
                                 << ""
                                 << "2025-12-16T10:00:00+00:00"
                                 << "x\r\n"
                                 << false << true;

    // A blank line with nothing after it still counts as a body: hasBody is true and the body is
    // empty, unlike the empty-input row.
    QTest::newRow("header block only") << crlf(plainHeader + "\n") << "1234@example.org"
                                       << "Ann Example"
                                       << "ann@example.org"
                                       << "Bob <bob@example.org>"
                                       << ""
                                       << "Hello"
                                       << "2025-12-16T10:00:00+01:00"
                                       << "" << false << true;

    // Empty input yields empty fields and hasBody false.
    QTest::newRow("empty input") << QByteArray() << ""
                                 << ""
                                 << ""
                                 << ""
                                 << ""
                                 << ""
                                 << ""
                                 << "" << false << false;
}

void TstMessageParser::fields()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, messageId);
    QFETCH(QString, fromName);
    QFETCH(QString, fromAddress);
    QFETCH(QString, to);
    QFETCH(QString, cc);
    QFETCH(QString, subject);
    QFETCH(QString, date);
    QFETCH(QString, body);
    QFETCH(bool, html);
    QFETCH(bool, hasBody);

    const ParsedMessage parsed = ParsedMessage::parse(raw);
    QCOMPARE(parsed.messageId, messageId);
    QCOMPARE(parsed.fromName, fromName);
    QCOMPARE(parsed.fromAddress, fromAddress);
    QCOMPARE(parsed.to, to);
    QCOMPARE(parsed.cc, cc);
    QCOMPARE(parsed.subject, subject);
    // An empty expected date means the parsed date must be invalid; on failure the message shows
    // what was parsed.
    if (date.isEmpty()) {
        QVERIFY2(!parsed.date.isValid(), qPrintable(parsed.date.toString(Qt::ISODate)));
    } else {
        QCOMPARE(parsed.date.toString(Qt::ISODate), date);
    }
    // body() and bodyIsHtml() are calls on the result, so an HTML row expects HTML text from
    // body().
    QCOMPARE(parsed.body(), body);
    QCOMPARE(parsed.bodyIsHtml(), html);
    QCOMPARE(parsed.hasBody, hasBody);
}

void TstMessageParser::neverCrashes_data()
{
    QTest::addColumn<QByteArray>("raw");

    // A fixed seed gives the same 20,000 bytes on every run, so a failure can be reproduced; each
    // byte is the top 8 bits of the state.
    QByteArray garbage;
    quint32 state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        garbage.append(char(state >> 24));
    }
    QTest::newRow("binary garbage") << garbage;
    QTest::newRow("NUL bytes") << QByteArray(4096, '\0');
    QTest::newRow("header names only") << QByteArray("From:\r\nTo:\r\nSubject:\r\nDate:\r\n"
                                                     "Message-ID:\r\nContent-Type:\r\n\r\n");
    QTest::newRow("unterminated encoded words")
        << QByteArray("Subject: =?utf-8?B?////\r\nFrom: =?x?Q?=\r\n\r\n");
    QTest::newRow("multipart without boundary")
        << QByteArray("Content-Type: multipart/mixed\r\n\r\n--\r\n--\r\n");
    // The top boundary is b0, and each pass opens a part with the previous boundary whose own
    // header declares the next one. That makes 200 multipart levels, b0 to b199, with no closing
    // delimiter.
    QByteArray deep = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 1; i < 200; ++i) {
        deep += "--b" + QByteArray::number(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b"
            + QByteArray::number(i) + "\r\n\r\n";
    }
    QTest::newRow("deeply nested parts") << deep;
    QTest::newRow("bad transfer encoding")
        << QByteArray("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                      "!!!not base64 at all\xff\xfe\r\n");
}

void TstMessageParser::neverCrashes()
{
    QFETCH(QByteArray, raw);
    const ParsedMessage parsed = ParsedMessage::parse(raw);
    // A weak bound on output size: the Message-ID can never be longer than the input.
    QVERIFY(parsed.messageId.size() < raw.size() + 1);
    // A NUL may reach the body only when the input itself contains one.
    QVERIFY(!parsed.body().contains(QChar(0)) || raw.contains('\0'));
}

// Inputs that once crashed the parser's fuzz target (under ASan they show
// any read out of bounds).
void TstMessageParser::fuzzCrashInputs_data()
{
    // The helper adds the rows under a column named input, the name fetched below.
    zumbex::test::addFuzzRegressionRows("messageparser");
}

void TstMessageParser::fuzzCrashInputs()
{
    QFETCH(QByteArray, input);
    // Read past a buffer, and the same bytes would not give the same fields.
    const ParsedMessage first = ParsedMessage::parse(input);
    const ParsedMessage second = ParsedMessage::parse(input);
    QCOMPARE(first.fromAddress, second.fromAddress);
    QCOMPARE(first.to, second.to);
    QCOMPARE(first.subject, second.subject);
}

// A domain that is not UTF-8 comes out with its bad bytes replaced (and,
// like any domain beyond ASCII, in its IDNA form), the rest of the address
// kept.
void TstMessageParser::invalidDomainRepaired_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("address");

    // The local part is kept as it was; only the domain is repaired and converted.
    QTest::newRow("bad bytes at the end") << QByteArray("From: l@r\xff\x03\xf7\r\n\r\nx\r\n")
                                          << QStringLiteral("l@xn--r\u0003-gg4nb");
    // Split because a hex escape takes every following hex digit, and a is one.
    QTest::newRow("truncated sequence") << QByteArray("From: ann@ex\xc3"
                                                      "ample.org\r\n\r\nx\r\n")
                                        << QStringLiteral("ann@xn--example-1e14b.org");
    // Split for the same reason: c is a hex digit.
    QTest::newRow("valid UTF-8 as before") << QByteArray("From: ann@b\xc3\xbc"
                                                         "cher.example\r\n\r\nx\r\n")
                                           << QStringLiteral("ann@xn--bcher-kva.example");
}

void TstMessageParser::invalidDomainRepaired()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, address);
    QCOMPARE(ParsedMessage::parse(raw).fromAddress, address);
}

namespace {

// A part nested `levels` deep, each level a multipart of its own boundary,
// the innermost a text part.
QByteArray nestedWithBoundaries(int levels)
{
    // The first Content-Type joins the top header block. Each later one becomes the header of the
    // part opened by the delimiter before it, so levels multipart levels nest with no closing
    // delimiters.
    QByteArray raw = plainHeader;
    for (int i = 0; i < levels; ++i) {
        raw += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\n\n--b"
            + QByteArray::number(i) + "\n";
    }
    // The text part ends the chain; its body is what a successful parse reports as plainBody.
    return crlf(raw + "Content-Type: text/plain\n\ninnermost\n");
}

} // namespace

// Messages built to make the library recurse, rescan or allocate without
// end come back with their header fields and no body, at once.
void TstMessageParser::hostileStructureReadFromHeaders_data()
{
    QTest::addColumn<QByteArray>("raw");

    // Far beyond the 31 levels that nestingWithinLimitsRead expects to be read in full.
    QTest::newRow("5,000 nested multiparts") << nestedWithBoundaries(5000);
    // Without boundaries VMime takes the whole rest as the one part: the
    // cheapest way to nest deep.
    QByteArray unbounded = plainHeader;
    // Each repetition is a mixed-case part header plus a blank line, with no delimiter lines at
    // all.
    for (int i = 0; i < 100000; ++i)
        unbounded += "content-type:MultiPart/x;boundary=z\n\n";
    QTest::newRow("100,000 nested without boundaries") << crlf(unbounded);
    QByteArray broad = plainHeader + "Content-Type: multipart/mixed; boundary=b\n\n";
    // 50,000 sibling parts, each with an empty header and body x and no closing delimiter.
    for (int i = 0; i < 50000; ++i)
        broad += "--b\n\nx\n";
    QTest::newRow("50,000 parts") << crlf(broad);
    QByteArray fields = plainHeader + "Content-Type: multipart/mixed; boundary=b\n\n--b\n";
    // 300,000 empty a: fields in the header of a single part.
    for (int i = 0; i < 300000; ++i)
        fields += "a:\n";
    QTest::newRow("300,000 fields in a part") << crlf(fields + "\nx\n--b--\n");
    QByteArray header = plainHeader;
    // The extra fields all go into the top header, which still holds plainHeader's fields.
    for (int i = 0; i < 100000; ++i)
        header += "X-Filler: " + QByteArray::number(i) + "\n";
    QTest::newRow("1.8 MB header") << crlf(header + "\nx\n");
    // Each level rescans what follows it: 20 levels over 7 MB.
    QByteArray rescanned = plainHeader;
    // Twenty levels share the boundary z and none has a delimiter line.
    for (int i = 0; i < 20; ++i)
        rescanned += "Content-Type: multipart/mixed; boundary=z\n\n";
    // The 7,000,000 x bytes are appended after crlf and contain no LF, so they stay unconverted.
    QTest::newRow("7 MB rescanned at 20 levels")
        << crlf(rescanned + "Content-Type: text/plain\n\n") + QByteArray(7 * 1000 * 1000, 'x');
}

void TstMessageParser::hostileStructureReadFromHeaders()
{
    QFETCH(QByteArray, raw);
    const ParsedMessage parsed = ParsedMessage::parse(raw);
    // The header fields must still come from plainHeader, even though the body is given up.
    QCOMPARE(parsed.fromAddress, QStringLiteral("ann@example.org"));
    QCOMPARE(parsed.subject, QStringLiteral("Hello"));
    QCOMPARE(parsed.messageId, QStringLiteral("1234@example.org"));
    QVERIFY(!parsed.hasBody);
}

// Nesting as deep as the limits allow is still read in full.
void TstMessageParser::nestingWithinLimitsRead()
{
    // 31 levels from nestedWithBoundaries must still reach the innermost text part, checked
    // through plainBody.
    const ParsedMessage parsed = ParsedMessage::parse(nestedWithBoundaries(31));
    QCOMPARE(parsed.subject, QStringLiteral("Hello"));
    QVERIFY(parsed.hasBody);
    QCOMPARE(parsed.plainBody, QStringLiteral("innermost\r\n"));
}

QTEST_GUILESS_MAIN(TstMessageParser)
#include "tst_messageparser.moc"
