/*
 * Builds a plain-text benchmark message: fixed headers carrying the id, then a 74-byte line
 * repeated until one more would pass the requested size.
 */
#pragma once

#include <QByteArray>

namespace zumbex::bench {

// A plain-text message of about `size` bytes whose Message-ID and subject
// carry `id`.
inline QByteArray message(const QByteArray &id, int size)
{
    QByteArray raw = "From: Ann Example <ann@example.org>\r\n"
                     "To: Bob <bob@example.org>\r\n"
                     "Subject: Benchmark message "
        + id
        + "\r\n"
          "Message-ID: <"
        + id
        + ">\r\n"
          "Date: Tue, 16 Dec 2025 10:00:00 +0100\r\n"
          "MIME-Version: 1.0\r\n"
          "Content-Type: text/plain; charset=utf-8\r\n"
          "\r\n";
    const QByteArray line
        = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\r\n";
    // Stops before passing `size`, so the result falls short of it by less than 74 bytes; a `size`
    // below the header length returns the headers alone.
    while (raw.size() + line.size() <= size)
        raw += line;
    return raw;
}

} // namespace zumbex::bench
