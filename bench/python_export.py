#!/usr/bin/env python3
"""postrake's job done with Python's imaplib and email package, for the benchmark.

    python_export.py FILE HOST PORT USER PASSWORD

The same conversation and the same document: LOGIN, STATUS (UNSEEN), SELECT inbox, every
message fetched with "(RFC822 FLAGS)" for its head lines (number, priority, flags, subject),
then every message fetched again for its sender, recipients, copy recipients, attachments
(decoded, as postrake decodes them into files) and body text; the document is assembled in
memory and written in one piece. Unlike postrake it keeps only the head texts of the first
pass, not the parsed messages.
"""

import email
import email.header
import email.policy
import email.utils
import imaplib
import re
import sys
import time

FLAG_WORDS = [("\\Answered", "answered"), ("\\Flagged", "flagged"), ("\\Deleted", "deleted"),
              ("\\Draft", "draft"), ("\\Seen", "seen"), ("\\Recent", "recent")]
PRIORITY = {1: "Highest", 2: "", 3: "Normal", 4: "Low", 5: "Lowest"}
DROP = bytes(range(0x20)).replace(b"\t", b"").replace(b"\r", b"").replace(b"\n", b"")


def escape(value):
    if isinstance(value, str):
        value = value.encode("latin-1", "replace")
    value = value.translate(None, DROP)
    value = value.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")
    return value.replace(b"\r", b"&#13;").replace(b"\n", b"&#10;")


def fetch(imap, number):
    typ, data = imap.fetch(str(number), "(RFC822 FLAGS)")
    if typ != "OK" or not data or not isinstance(data[0], tuple):
        return None, ""
    flags = b" ".join(part[0] if isinstance(part, tuple) else part for part in data)
    found = re.search(rb"FLAGS \(([^)]*)\)", flags)
    return data[0][1], found.group(1).decode("ascii", "replace") if found else ""


def flag_text(flags):
    words = [word for name, word in FLAG_WORDS if name.lower() in flags.lower().split()]
    return " ".join(words) or "none"


def priority_text(message):
    value = (message.get("Priority") or message.get("X-Priority") or "3").strip()
    digits = re.match(r"\d+", value)
    return PRIORITY.get(int(digits.group()) if digits else 3, "Normal")


def address_lines(address):
    name, mailbox = address
    text = f"{name} <{mailbox}>" if name else mailbox
    domain = mailbox.rsplit("@", 1)[1] if "@" in mailbox else ""
    return [b"        <postrake_Adresss>" + escape(mailbox) + b"</postrake_Adresss>",
            b"        <postrake_Name>" + escape(name) + b"</postrake_Name>",
            b"        <postrake_Text>" + escape(text) + b"</postrake_Text>",
            b"        <postrake_Domain>" + escape(domain) + b"</postrake_Domain>"]


def address_block(lines, header_values, count_tag, tag):
    addresses = email.utils.getaddresses(header_values)
    if not addresses:
        return
    lines.append(b"      <%s>%d</%s>" % (count_tag, len(addresses), count_tag))
    for k, address in enumerate(addresses, 1):
        lines.append(b"      <%s>" % tag)
        lines.append(b"        <postrake_No>%d</postrake_No>" % k)
        lines.extend(address_lines(address))
        lines.append(b"      </%s>" % tag)


def details(lines, message):
    senders = email.utils.getaddresses(message.get_all("From", []))
    lines.append(b"      <postrake_From>")
    lines.extend(address_lines(senders[0] if senders else ("", "")))
    lines.append(b"      </postrake_From>")
    address_block(lines, message.get_all("To", []), b"postrake_RecipientCount",
                  b"postrake_Recipient")
    address_block(lines, message.get_all("Cc", []), b"postrake_CCCount", b"postrake_CC")
    body = []
    number = 0
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        if part.get_filename():
            number += 1
            lines += [b"      <postrake_Attachment>",
                      b"        <postrake_No>%d</postrake_No>" % number,
                      b"        <postrake_Filename>" + escape(part.get_filename()) +
                      b"</postrake_Filename>",
                      b"        <postrake_Description>" +
                      escape(part.get("Content-Description", "")) + b"</postrake_Description>",
                      b"        <postrake_Location>" + escape(part.get("Content-Location", "")) +
                      b"</postrake_Location>",
                      b"      </postrake_Attachment>"]
        elif part.get_content_maintype() == "text":
            body.extend(payload.splitlines())
    if body:
        lines.append(b"      <postrake_Body>")
        lines.extend(escape(line) for line in body)
        lines.append(b"      </postrake_Body>")


def main(argv):
    file_name, host, port, user, password = argv[1:6]
    lines = [b'<?xml version="1.0" encoding="ISO-8859-1"?>',
             b'<postrake_Export xmlns:xsd="http://www.w3.org/2001/XMLSchema" '
             b'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">',
             time.strftime("  <postrake_Date>%d.%m.%Y</postrake_Date>").encode(),
             time.strftime("  <postrake_Time>%H:%M:%S</postrake_Time>").encode()]
    imap = imaplib.IMAP4(host, int(port))
    imap.login(user, password)
    lines.append(b"  <postrake_Connect>sucess</postrake_Connect>")
    typ, data = imap.status("inbox", "(UNSEEN)")
    unseen = int(re.search(rb"UNSEEN (\d+)", data[0]).group(1)) if typ == "OK" else 0
    typ, data = imap.select("inbox")
    count = int(data[0])
    lines.append(b"  <postrake_MessageCout>%d</postrake_MessageCout>" % count)
    lines.append(b"  <postrake_MessagesUnseen>%d</postrake_MessagesUnseen>" % unseen)

    heads = []
    for number in range(1, count + 1):
        raw, flags = fetch(imap, number)
        message = email.message_from_bytes(raw or b"", policy=email.policy.compat32)
        heads.append((priority_text(message), flag_text(flags),
                      str(email.header.make_header(email.header.decode_header(
                          message.get("Subject", ""))))))
    if not heads:
        lines.append(b"  <postrake_MessageCout>0</postrake_MessageCout>")
    for number, (priority, flags, subject) in enumerate(heads, 1):
        lines += [b"    <postrake_Message>",
                  b"      <postrake_MessageNo>%d</postrake_MessageNo>" % number,
                  b"      <postrake_PriorityInfo>" + escape(priority) + b"</postrake_PriorityInfo>",
                  b"      <postrake_FlagInfo>" + escape(flags) + b"</postrake_FlagInfo>",
                  b"      <postrake_Subject>" + escape(subject) + b"</postrake_Subject>"]
        raw, _ = fetch(imap, number)
        if raw is not None:
            details(lines, email.message_from_bytes(raw, policy=email.policy.compat32))
        lines.append(b"    </postrake_Message>")
    imap.logout()
    lines.append(b"</postrake_Export>")
    with open(file_name, "wb") as f:
        f.write(b"".join(line + b"\r\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
