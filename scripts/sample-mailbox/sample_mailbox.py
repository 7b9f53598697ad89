#!/usr/bin/env python3
"""Writes realistic sample mail into a Maildir, the way a delivery agent stores it.

    sample_mailbox.py demo MAILDIR
        a handful of messages: plain text, quoted-printable, a multipart message with a PDF
        attachment, encoded-word subjects and names, several recipients, some flags
    sample_mailbox.py bench MAILDIR COUNT [SEED] [MAX_ATTACHMENT_BYTES]
        COUNT generated messages of every kind, about one in twelve with attachments and a
        few with attachments of up to MAX_ATTACHMENT_BYTES (default 3 MB)
    sample_mailbox.py attachments MAILDIR COUNT SIZE
        COUNT messages, each with one attachment of SIZE bytes

Messages get increasing file names, so an IMAP server numbers them in the order written.
When run as root, the files are handed to the owner of the Maildir's parent folder (the mail
user of the private Dovecot).
"""

import base64
import os
import random
import sys

def _b64_lines(data):
    encoded = base64.b64encode(data).decode("ascii")
    return "\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76))


def _qp(text, charset="utf-8"):
    """Quoted-printable of text in `charset`; the lines are short, so no soft breaks."""
    out = []
    for line in text.split("\n"):
        encoded = ""
        for byte in line.encode(charset):
            ch = chr(byte)
            if byte >= 0x80 or ch == "=":
                encoded += f"={byte:02X}"
            else:
                encoded += ch
        out.append(encoded)
    return "\n".join(out)


def _encoded_word(text, charset="UTF-8"):
    raw = text.encode("utf-8" if charset.upper() == "UTF-8" else "latin-1")
    encoded = ""
    for byte in raw:
        ch = chr(byte)
        if byte >= 0x80 or ch in "=?_":
            encoded += f"={byte:02X}"
        elif ch == " ":
            encoded += "_"
        else:
            encoded += ch
    return f"=?{charset}?Q?{encoded}?="


def _fake_pdf(size, rng):
    head = b"%PDF-1.4\n%\xc7\xec\x8f\xa2\n"
    return head + rng.randbytes(max(0, size - len(head)))


def demo_messages():
    """[(content, maildir_flags, in_new)] for the demo mailbox."""
    rng = random.Random(7)
    messages = []
    messages.append(("""From: "Maria Lindqvist" <maria.lindqvist@northwind.example>
To: team@vellumora.example, Jonas Weber <jonas.weber@vellumora.example>
Cc: printing@vellumora.example
Subject: Printer rollout: week 12 schedule
Date: Mon, 18 Mar 2024 09:12:44 +0100
Message-ID: <20240318091244.4411@northwind.example>
X-Priority: 3

Hi all,

the new printers for the second floor arrive on Tuesday. Installation
starts Wednesday at 8:00; please keep the corridor free.

Thanks,
Maria
""", "RS", False))
    complaint = _qp(
        "Guten Tag,\n\n"
        "der Drucker im B\u00fcro 2.14 meldet seit heute fr\u00fch \"Papierstau\",\n"
        "obwohl kein Papier feststeckt. K\u00f6nnen Sie bitte jemanden schicken?\n\n"
        "Mit freundlichen Gr\u00fc\u00dfen\nJ\u00fcrgen Gro\u00df", "latin-1")
    sender = _encoded_word("J\u00fcrgen Gro\u00df", "ISO-8859-1")
    subject = _encoded_word("St\u00f6rung am Drucker im B\u00fcro 2.14", "ISO-8859-1")
    messages.append((f"""From: {sender} <j.gross@stadtwerke.example>
To: support@vellumora.example
Subject: {subject}
Date: Tue, 19 Mar 2024 14:03:10 +0100
Message-ID: <a1b2c3@stadtwerke.example>
MIME-Version: 1.0
Content-Type: text/plain; charset=iso-8859-1
Content-Transfer-Encoding: quoted-printable

{complaint}
""", "", True))
    pdf = _fake_pdf(48_000, rng)
    messages.append((f"""From: Accounts <billing@paperworks.example>
To: Jonas Weber <jonas.weber@vellumora.example>
Subject: Invoice 2024-0311 for toner & paper
Date: Wed, 20 Mar 2024 08:30:00 +0000
Message-ID: <inv-2024-0311@paperworks.example>
X-Priority: 1
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="=_inv_2024_0311"

This is a multi-part message in MIME format.

--=_inv_2024_0311
Content-Type: text/plain; charset=us-ascii

Dear customer,

please find attached invoice 2024-0311 (toner cartridges <TN-421> & paper).
Payment is due within 30 days.

--=_inv_2024_0311
Content-Type: application/pdf; name="invoice-2024-0311.pdf"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="invoice-2024-0311.pdf"
Content-Description: Invoice 2024-0311

{_b64_lines(pdf)}
--=_inv_2024_0311--
""", "F", False))
    messages.append(("""From: Jonas Weber <jonas.weber@vellumora.example>
To: Maria Lindqvist <maria.lindqvist@northwind.example>, Ana Costa <ana.costa@vellumora.example>,
 Lee Park <lee.park@vellumora.example>
Cc: Tom Berg <tom.berg@vellumora.example>, facilities@vellumora.example
Subject: Re: Printer rollout: week 12 schedule
Date: Mon, 18 Mar 2024 10:01:02 +0100
Message-ID: <reply-7781@vellumora.example>
In-Reply-To: <20240318091244.4411@northwind.example>
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="alt-7781"

--alt-7781
Content-Type: text/plain; charset=us-ascii

Thanks Maria, Wednesday works for us.

> the new printers for the second floor arrive on Tuesday.

Jonas
--alt-7781
Content-Type: text/html; charset=us-ascii

<html><body><p>Thanks Maria, Wednesday works for us.</p><p>Jonas</p></body></html>
--alt-7781--
""", "S", False))
    messages.append((f"""From: {_encoded_word("Zoë Martin", "ISO-8859-1")} <zoe@atelier.example>
To: jonas.weber@vellumora.example
Subject: {_encoded_word("Café menu for Friday", "ISO-8859-1")}
Date: Thu, 21 Mar 2024 16:45:00 +0100
Message-ID: <menu-55@atelier.example>
X-Priority: 5
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="menu55"

--menu55
Content-Type: text/plain; charset=us-ascii

Menu attached, print two copies please.
--menu55
Content-Type: text/csv; name="menu.csv"
Content-Disposition: attachment; filename="menu.csv"
Content-Location: https://atelier.example/menu.csv?week=12&lang=en

dish,price
soup,4.50
quiche,7.00
--menu55--
""", "DS", False))
    messages.append(("""From: noreply@monitoring.example
To: ops@vellumora.example
Subject: [ALERT] Spooler queue > 50 jobs
Date: Fri, 22 Mar 2024 02:10:00 +0000
Message-ID: <alert-9@monitoring.example>

Queue "floor2-color" holds 57 jobs (threshold 50).
""", "", True))
    return messages


_FIRST = ["Anna", "Ben", "Chloé", "David", "Eva", "Farid", "Greta", "Hiro", "Ines", "Jonas",
          "Kai", "Lena", "Mateo", "Nora", "Omar", "Paula", "Quinn", "Rosa", "Sven", "Tara"]
_LAST = ["Berg", "Costa", "Dubois", "Eriksen", "Fischer", "García", "Hansen", "Ito", "Jensen",
         "Kowalski", "Larsen", "Müller", "Nakamura", "Olsen", "Peters", "Rossi", "Schmidt"]
_DOMAINS = ["vellumora.example", "northwind.example", "paperworks.example", "example.org",
            "mail.example.net"]
_WORDS = ("printer toner paper queue job invoice meeting schedule report budget floor colour "
          "duplex scan driver update ticket status weekly review office delivery order").split()


def _person(rng):
    first, last = rng.choice(_FIRST), rng.choice(_LAST)
    address = f"{first.lower()}.{last.lower()}@{rng.choice(_DOMAINS)}"
    address = address.encode("ascii", "ignore").decode()
    if rng.random() < 0.3:
        return address
    name = f"{first} {last}"
    if any(ord(c) > 127 for c in name):
        return f"{_encoded_word(name)} <{address}>"
    return f"\"{name}\" <{address}>" if rng.random() < 0.5 else f"{name} <{address}>"


def _sentence(rng):
    words = [rng.choice(_WORDS) for _ in range(rng.randint(5, 14))]
    return " ".join(words).capitalize() + "."


def _paragraphs(rng, lines):
    out = []
    for _ in range(lines):
        out.append(_sentence(rng) if rng.random() > 0.12 else "")
    return "\n".join(out)


def bench_message(i, rng, max_attachment):
    """One generated message and its Maildir flags."""
    subject = " ".join(rng.choice(_WORDS) for _ in range(rng.randint(2, 7))).capitalize()
    if rng.random() < 0.1:
        subject = _encoded_word("Ä " + subject)
    if rng.random() < 0.05:
        subject += " <urgent> & more"
    to = ", ".join(_person(rng) for _ in range(rng.randint(1, 4)))
    head = [f"From: {_person(rng)}", f"To: {to}"]
    if rng.random() < 0.4:
        head.append("Cc: " + ", ".join(_person(rng) for _ in range(rng.randint(1, 3))))
    head += [f"Subject: {subject}",
             f"Date: Mon, {1 + i % 28} Apr 2024 {i % 24:02d}:{i % 60:02d}:00 +0200",
             f"Message-ID: <bench-{i}@vellumora.example>"]
    if rng.random() < 0.1:
        head.append(f"X-Priority: {rng.randint(1, 5)}")
    text = _paragraphs(rng, rng.randint(4, 60))

    kind = rng.random()
    if kind < 0.55:
        body_head = []
        body = text
    elif kind < 0.65:
        body_head = ["MIME-Version: 1.0", "Content-Type: text/plain; charset=utf-8",
                     "Content-Transfer-Encoding: quoted-printable"]
        body = _qp(text + "\nGrüße und schöne Woche!")
    elif kind < 0.92:
        html = "".join(f"<p>{line}</p>" for line in text.split("\n") if line)
        body_head = ["MIME-Version: 1.0",
                     f'Content-Type: multipart/alternative; boundary="alt{i}"']
        body = (f"--alt{i}\nContent-Type: text/plain; charset=us-ascii\n\n{text}\n"
                f"--alt{i}\nContent-Type: text/html; charset=us-ascii\n\n"
                f"<html><body>{html}</body></html>\n--alt{i}--")
    else:
        # About one in twelve carries attachments; a few of them are large.
        parts = [f"--mix{i}\nContent-Type: text/plain; charset=us-ascii\n\n{text}\n"]
        for k in range(rng.randint(1, 2)):
            if rng.random() < 0.3:
                size = rng.randint(max_attachment // 6, max_attachment)
            else:
                size = rng.randint(5_000, 120_000)
            name = f"scan-{i}-{k}.pdf"
            parts.append(f"--mix{i}\nContent-Type: application/pdf; name=\"{name}\"\n"
                         f"Content-Transfer-Encoding: base64\n"
                         f"Content-Disposition: attachment; filename=\"{name}\"\n\n"
                         f"{_b64_lines(_fake_pdf(size, rng))}\n")
        body_head = ["MIME-Version: 1.0", f'Content-Type: multipart/mixed; boundary="mix{i}"']
        body = "".join(parts) + f"--mix{i}--"

    roll = rng.random()
    flags = "S" if roll < 0.7 else ""
    if rng.random() < 0.2:
        flags += "R"
    if rng.random() < 0.05:
        flags += "F"
    return "\n".join(head + body_head) + "\n\n" + body + "\n", flags


def attachment_message(i, size, rng):
    name = f"archive-{i}.bin"
    return (f"From: Archive <archive@vellumora.example>\nTo: ops@vellumora.example\n"
            f"Subject: Archive part {i}\nMIME-Version: 1.0\n"
            f"Content-Type: multipart/mixed; boundary=\"a{i}\"\n\n"
            f"--a{i}\nContent-Type: text/plain\n\nPart {i} of the archive.\n"
            f"--a{i}\nContent-Type: application/octet-stream; name=\"{name}\"\n"
            f"Content-Transfer-Encoding: base64\n"
            f"Content-Disposition: attachment; filename=\"{name}\"\n\n"
            f"{_b64_lines(rng.randbytes(size))}\n--a{i}--\n"), "S"


class MaildirWriter:
    """Stores messages in cur/ (with flags) or new/, named so that they sort in order."""

    def __init__(self, path):
        self.path = path
        self.count = 0
        for sub in ("", "cur", "new", "tmp"):
            os.makedirs(os.path.join(path, sub), exist_ok=True)
        parent = os.stat(os.path.dirname(os.path.abspath(path)))
        self.owner = (parent.st_uid, parent.st_gid) if os.geteuid() == 0 else None
        for sub in ("", "cur", "new", "tmp"):
            self._own(os.path.join(path, sub))

    def _own(self, path):
        if self.owner:
            os.chown(path, *self.owner)

    def add(self, content, flags="", in_new=False):
        self.count += 1
        name = f"{1_600_000_000 + self.count}.M{self.count}P{os.getpid()}.vellumora"
        if in_new:
            target = os.path.join(self.path, "new", name)
        else:
            target = os.path.join(self.path, "cur", name + ":2," + "".join(sorted(flags)))
        with open(target, "wb") as f:
            f.write(content.encode("utf-8") if isinstance(content, str) else content)
        self._own(target)


def main(argv):
    if len(argv) == 3 and argv[1] == "demo":
        writer = MaildirWriter(argv[2])
        for content, flags, in_new in demo_messages():
            writer.add(content, flags, in_new)
        return 0
    if len(argv) in (4, 5, 6) and argv[1] == "bench":
        count = int(argv[3])
        rng = random.Random(int(argv[4]) if len(argv) > 4 else 12)
        max_attachment = int(argv[5]) if len(argv) > 5 else 3_000_000
        writer = MaildirWriter(argv[2])
        for i in range(1, count + 1):
            writer.add(*bench_message(i, rng, max_attachment))
        return 0
    if len(argv) == 5 and argv[1] == "attachments":
        rng = random.Random(5)
        writer = MaildirWriter(argv[2])
        for i in range(1, int(argv[3]) + 1):
            writer.add(*attachment_message(i, int(argv[4]), rng))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
