#!/usr/bin/python3
"""postrake's export beside what Python's email package reads from the same bytes.

    differential_python_email.py POSTRAKE [--keep DIR] [--all]

Builds the corpus (mail_corpus.py: Python's own e-mail test messages, damaged copies of
messages, realistic generated mail), stores it in the inbox of a private Dovecot, exports the
inbox with postrake, reads the document back with an XML parser and compares every message's
fields with what Python's email package (policy default) reads from the bytes the server hands
out. Every disagreement is either covered by a row of ACCEPTED, which says why the document is
right, or it fails the test. The report names the message (its number and corpus label, which
for a damaged message names the damage), the field, the document's value and Python's.

Exit code 0 when every disagreement is accepted, 1 when one is not or the run itself failed,
77 when Python's test messages are not installed (package libpython3.11-testsuite).
--keep keeps the corpus (one file per message number), the document and the report in DIR;
--all prints every failing disagreement instead of the first three of each kind.
"""

import argparse
import collections
import difflib
import imaplib
import itertools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from typing import Callable, Optional

sys.dont_write_bytecode = True  # the modules below live in the source tree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts", "sample-mailbox"))
sys.path.insert(0, HERE)

import mail_corpus  # noqa: E402
import private_dovecot  # noqa: E402
import python_view  # noqa: E402
import sample_mailbox  # noqa: E402

USER = "differential"
PASSWORD = "diff-pass-7"
SKIP = 77

# ---------------------------------------------------------------------------------------------
# What the rows of the table ask about a disagreement

# What the document keeps of an attachment's name: the name after its last "/" or "\", each
# character outside this set written as "_".
_SAFE_NAME_CHARACTERS = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890"
                            "^&'@{}[],$=!-#()%.+~_")


def safe_file_name(name):
    name = re.split(r"[/\\]", name)[-1]
    return "".join(c if c in _SAFE_NAME_CHARACTERS else "_" for c in name)


def latin1_stands_for_replacement(ours, python):
    """True when the two differ only where Python has U+FFFD and the document a character of
    U+0080-U+00FF."""
    if len(ours) != len(python) or ours == python:
        return False
    return all(o == p or (p == "\ufffd" and "\x80" <= o <= "\xff")
               for o, p in zip(ours, python))


def header_block(raw):
    """The header lines of a message as text (one character per byte)."""
    end = re.search(rb"\r?\n\r?\n", raw)
    return raw[:end.start() if end else len(raw)].decode("latin-1")


def header_field(raw, name):
    """The first field of that name with its continuation lines, or ""."""
    m = re.search(rf"^{name}[ \t]*:(.*(?:\r?\n[ \t].*)*)", header_block(raw), re.I | re.M)
    return m.group(1) if m else ""


def same_but_blank_runs(ours, python):
    """Equal once each run of blanks and tabs is one blank."""
    return re.sub(r"[ \t]+", " ", ours) == re.sub(r"[ \t]+", " ", python)


def blanks_removed_from(python, ours):
    """True when ours is Python's with some blanks deleted."""
    i = 0
    for c in python:
        if i < len(ours) and ours[i] == c:
            i += 1
        elif c != " ":
            return False
    return i == len(ours) and ours != python


_ADJACENT_WORDS = re.compile(r"\?=[ \t]*(\r?\n)?[ \t]+=\?")
_FIELD_HEADER = {"from": "From", "to": "To", "cc": "Cc", "subject": "Subject"}


def field_header(case):
    return header_field(case.raw, _FIELD_HEADER[re.split(r"[.\[]", case.field)[0]])


_LONE_CR = re.compile(rb"\r(?!\n)")


def lone_cr(raw):
    """A CR that is not part of a CR LF."""
    return bool(_LONE_CR.search(raw))


def long_line(raw):
    return any(len(line) > 16384 for line in raw.split(b"\n"))


_BOUNDARY_PARAMETER = re.compile(rb'boundary\s*=\s*"?([^";\r\n]+)"?', re.I)


def declared_boundaries(raw):
    return [b.strip() for b in _BOUNDARY_PARAMETER.findall(raw)]


def boundary_lines(raw):
    """The lines of `raw` that are boundary lines of a boundary it declares, in any letter case
    and with any padding after them: (line as it stands, boundary)."""
    bounds = {b.lower(): b for b in declared_boundaries(raw)}
    found = []
    for line in re.split(rb"\r?\n", raw):
        if not line.startswith(b"--"):
            continue
        core = line.rstrip(b" \t")
        core = core[:-2] if core.endswith(b"--") and core[2:-2].lower() in bounds else core
        if core[2:].lower() in bounds:
            found.append((line, bounds[core[2:].lower()], core))
    return found


def boundary_in_other_case(raw):
    return any(core[2:] != boundary for _, boundary, core in boundary_lines(raw))


def boundary_reused_or_padded(raw):
    """A nested multipart that declares its parent's boundary again, or a boundary line with
    blanks after it (which RFC 2046 allows as padding) standing inside a part's text."""
    declared = declared_boundaries(raw)
    if len(set(b.lower() for b in declared)) < len(declared):
        return True
    return any(line != line.rstrip(b" \t") for line, _, _ in boundary_lines(raw))


def part_header_cut_off(raw):
    """The message ends inside the header block of a part."""
    lines = re.split(rb"\r?\n", raw.rstrip(b"\r\n"))
    for i in range(len(lines) - 1, -1, -1):
        if any(line == lines[i] for line, _, _ in boundary_lines(raw)):
            return all(lines[k] != b"" for k in range(i + 1, len(lines)))
        if lines[i] == b"":
            return False
    return False


def boundary_on_single_part(raw):
    """The message's own Content-Type names a boundary but is not a multipart."""
    value = header_field(raw, "Content-Type") or ""
    return "boundary" in value.lower() and not value.lower().lstrip().startswith("multipart/")


# An address in angle brackets followed, before the next comma, by an "@".
_AT_AFTER_ANGLE = re.compile(r">[^,]*@")
_BAD_Q_WORD = re.compile(r"=\?[^?\s]+\?[qQ]\?[^?\s]*=(?![0-9A-Fa-f]{2})[^?\s]*\?=")


@dataclass
class Case:
    """One disagreement, as the rows of ACCEPTED see it."""
    number: int
    item: mail_corpus.Item
    field: str  # "subject", "from.name", "to[2].address", "attachment[1].name", ...
    ours: object
    python: object
    view: python_view.PythonView
    raw: bytes  # the message as the server hands it out


@dataclass
class Accepted:
    field: str  # a regular expression over the field name
    case: str  # the case, in a few words
    reason: str  # why the document's value is right
    applies: Optional[Callable[[Case], bool]] = None  # for every field but the body
    body_option: Optional[str] = None  # for the body: the way of assembling it that explains it


# Disagreements that are right, each with its reason. Apart from these rows, values are compared
# as they are, after normalisations that change no meaning:
# - header values lose leading and trailing blanks and control characters (the document trims
#   every header value);
# - body lines end wherever CR LF, CR or LF ends them, lose trailing blanks and tabs
#   (quoted-printable drops them on purpose), and empty lines at the end of the body, of a
#   part, a preamble or an epilogue are dropped;
# - characters that XML 1.0 cannot carry are dropped from Python's values, as the document
#   drops them;
# - raw 8-bit bytes that Python's default policy leaves as surrogate escapes in address headers
#   are read as UTF-8 (RFC 6532), as the package itself reads them in Subject (python_view).
# The body rows name a way of assembling Python's body (python_view.body_lines); a body
# disagreement is accepted when some set of them makes the two equal, and counts for each.
ACCEPTED = [
    Accepted(r"attachment\[\d+\]\.name", "the name made safe",
             "file names are made safe on purpose: the folder part is dropped and every "
             "character outside the kept set becomes one '_', so a name cannot reach outside "
             "the folder it is saved in",
             applies=lambda c: c.ours == safe_file_name(c.python)),
    Accepted(r"body", "every alternative kept",
             "the body keeps every text alternative in part order, so the HTML source follows "
             "the plain text; a reader shows one of them",
             body_option="with_alternatives"),
    Accepted(r"body", "preamble and epilogue kept",
             "the text before the first and after a closing boundary line is the message's own "
             "body text, which the body holds first",
             body_option="with_preamble"),
    Accepted(r"body", "undeclared 8-bit text as Latin-1",
             "8-bit bytes in text that declares no charset, US-ASCII or one that is not known "
             "stay the Latin-1 characters they always were in the document; Python replaces "
             "each with U+FFFD",
             body_option="undeclared_as_latin1"),
    Accepted(r"body", "only empty lines differ",
             "the document drops the one empty line before a boundary line that belongs to "
             "the boundary; where a part ends in more, only the number of empty lines differs",
             body_option="without_empty_lines"),
    Accepted(r"subject|from\.name|(to|cc)\[\d+\]\.name", "folded header unfolded to one blank",
             "a folded header's line break and the blanks around it become one blank; Python "
             "keeps the blanks and tabs as they were",
             applies=lambda c: same_but_blank_runs(c.ours, c.python)),
    Accepted(r"from\.name|(to|cc)\[\d+\]\.name", "blank between encoded words dropped",
             "the blank between two adjacent encoded words is no text (RFC 2047 section 6.2); "
             "Python's address parser keeps it inside a display name",
             applies=lambda c: bool(_ADJACENT_WORDS.search(field_header(c)))
             and blanks_removed_from(c.python, c.ours)),
    Accepted(r"(to|cc)\[\d+\]\.name", "a name without an address",
             "an item that holds no address (no '@', no angle brackets) is a display name to "
             "the document; Python takes its text for the address and leaves the name empty",
             applies=lambda c: c.python == "" and "@" not in field_header(c)),
    Accepted(r"subject|from\.name|(to|cc)\[\d+\]\.name", "8-bit header bytes as Latin-1",
             "header bytes that are neither UTF-8 nor inside an encoded word stay the Latin-1 "
             "characters they always were in the document; Python replaces each with U+FFFD",
             applies=lambda c: latin1_stands_for_replacement(c.ours, c.python)),
    Accepted(r"subject|from\..*|(to|cc)(\.count|\[\d+\]\..*)|body|attachment\.count",
             "a lone CR is no line break",
             "Internet mail has CR only in CR LF (RFC 5322 section 2.2): lines end at LF, and a "
             "lone CR stays a character of its line; Python breaks lines at a lone CR too",
             applies=lambda c: lone_cr(c.raw)),
    Accepted(r"body", "a long line cut into lines",
             "a line over 16384 bytes is passed on in pieces of at most 16384 bytes, each a line "
             "of the body, and the warning line says so",
             applies=lambda c: long_line(c.raw)),
    Accepted(r"body|attachment\.count", "boundary lines in any letter case",
             "boundary lines are recognised regardless of letter case, as the reader always "
             "has; Python takes a line that differs in case from the boundary for text",
             applies=lambda c: boundary_in_other_case(c.raw)),
    Accepted(r"body|attachment\.count", "the structure the boundary lines declare",
             "where a nested multipart declares its parent's boundary again, or a boundary line "
             "(with the padding RFC 2046 section 5.1.1 allows after it) stands in a part's "
             "text, every such line ends a part, so no boundary line reaches the body; Python "
             "reads some of them as text",
             applies=lambda c: boundary_reused_or_padded(c.raw)),
    Accepted(r"body", "a boundary on a single part",
             "a boundary parameter is honoured whatever the media type that carries it, as the "
             "reader always has: the parts the message marks out are read as parts",
             applies=lambda c: boundary_on_single_part(c.raw)),
    Accepted(r"body|attachment\.count", "a part header cut off",
             "a part whose header block the end of the message cuts off has no content; its "
             "first header lines are not text, and the warning names the cut",
             applies=lambda c: part_header_cut_off(c.raw)),
    Accepted(r"(to|cc)\.count", "the addresses before a fault",
             "a field that cannot be parsed (an '@' after '>') keeps the addresses read before "
             "the fault, and the warning names it; Python reads on past it",
             applies=lambda c: c.ours < c.python
             and bool(_AT_AFTER_ANGLE.search(field_header(c) or ""))),
    Accepted(r"subject|from\.name|(to|cc)\[\d+\]\.name", "an undecodable word as written",
             "an encoded word that cannot be decoded (an '=' without two hex digits) stays as "
             "written, and the warning names it; Python decodes around the fault",
             applies=lambda c: bool(_BAD_Q_WORD.search(c.ours or ""))),
    Accepted(r"(to|cc)\[\d+\]\.address", "no complete address",
             "an item that holds no complete address (an angle bracket left open by a cut, a "
             "name alone) has an empty address; Python takes its text for one",
             applies=lambda c: c.ours == "" and "@" not in (c.python or "")),
]

_BODY_ROWS = [row for row in ACCEPTED if row.body_option]

# ---------------------------------------------------------------------------------------------
# The document


@dataclass
class DocumentMessage:
    subject: str
    details: bool  # the whole-message fetch gave the detail lines
    sender: tuple = ("", "", "")  # (name, address, domain)
    to: tuple = ()
    cc: tuple = ()
    attachments: tuple = ()
    body: tuple = ()
    counts_match: bool = True  # the count lines give the number of blocks


def _address(block):
    return (python_view.trimmed(block.findtext("postrake_Name") or ""),
            block.findtext("postrake_Adresss") or "", block.findtext("postrake_Domain") or "")


def _body(block):
    element = block.find("postrake_Body")
    if element is None:
        return ()
    # The element's text: a line break, every body line followed by a line break, and the
    # indentation of the end tag.
    text = element.text or ""
    return tuple(text[1:text.rfind("\n")].split("\n"))


def read_document(path):
    """{message number: DocumentMessage}; raises ET.ParseError when it is not well-formed."""
    messages = {}
    for block in ET.parse(path).getroot().findall("postrake_Message"):
        sender = block.find("postrake_From")
        m = DocumentMessage(block.findtext("postrake_Subject") or "", sender is not None)
        if sender is not None:
            m.sender = _address(sender)
        m.to = tuple(_address(b) for b in block.findall("postrake_Recipient"))
        m.cc = tuple(_address(b) for b in block.findall("postrake_CC"))
        m.attachments = tuple(b.findtext("postrake_Filename") or ""
                              for b in block.findall("postrake_Attachment"))
        m.body = _body(block)
        for count, blocks in (("postrake_RecipientCount", m.to), ("postrake_CCCount", m.cc)):
            if int(block.findtext(count) or 0) != len(blocks):
                m.counts_match = False
        messages[int(block.findtext("postrake_MessageNo"))] = m
    return messages

# ---------------------------------------------------------------------------------------------
# Comparison


@dataclass
class Finding:
    number: int
    label: str
    field: str
    ours: object
    python: object
    reasons: tuple = ()  # the accepting rows; empty when the disagreement fails


def normal_body(lines):
    lines = [line.rstrip(" \t") for line in lines]
    while lines and lines[-1] == "":
        lines.pop()
    return lines


def _python_body(view, options):
    options = dict(options)
    without_empty = options.pop("without_empty_lines", False)
    lines = normal_body(python_view.body_lines(view, **options))
    return [line for line in lines if line] if without_empty else lines


def body_rows_explaining(view, ours):
    """The smallest set of body rows under which Python's body equals ours, or None."""
    for size in range(1, len(_BODY_ROWS) + 1):
        for rows in itertools.combinations(_BODY_ROWS, size):
            options = {row.body_option: True for row in rows}
            mine = [line for line in ours if line] if "without_empty_lines" in options else ours
            if _python_body(view, options) == mine:
                return rows
    return None


def compare_message(number, item, ours, view, raw):
    """(number of fields compared, findings) for one message."""
    findings = []
    compared = 0

    def check(field, mine, theirs):
        nonlocal compared
        compared += 1
        if mine == theirs:
            return
        rows = ()
        if theirs is not None:
            case = Case(number, item, field, mine, theirs, view, raw)
            rows = tuple(row for row in ACCEPTED
                         if row.applies and re.fullmatch(row.field, field) and row.applies(case))
        findings.append(Finding(number, item.label, field, mine, theirs, rows[:1]))

    def check_list(name, mine, theirs, keys):
        """Item by item when the numbers agree, else the whole list as one field."""
        nonlocal compared
        if theirs is None or len(mine) != len(theirs):
            check(f"{name}.count", len(mine), None if theirs is None else len(theirs))
            if findings and findings[-1].field == f"{name}.count" and theirs is not None:
                findings[-1].ours, findings[-1].python = list(mine), list(theirs)
            return
        compared += 1
        for k, (a, b) in enumerate(zip(mine, theirs), 1):
            for key, x, y in zip(keys, a, b):
                check(f"{name}[{k}].{key}", x, y)

    check("subject", python_view.trimmed(ours.subject), view.subject)
    if not ours.details:
        findings.append(Finding(number, item.label, "details", "(no detail lines)",
                                "(a readable message)"))
        return compared + 1, findings
    if not ours.counts_match:
        findings.append(Finding(number, item.label, "counts", "(count lines differ)", ""))
    if view.sender is None:
        check("from", ours.sender, None)
    else:
        for key, mine, theirs in zip(("name", "address", "domain"), ours.sender, view.sender):
            check(f"from.{key}", mine, theirs)
    check_list("to", ours.to, view.to, ("name", "address", "domain"))
    check_list("cc", ours.cc, view.cc, ("name", "address", "domain"))
    if view.pieces is None:
        check("body", list(ours.body), None)
        return compared, findings
    check_list("attachment", [(a,) for a in ours.attachments],
               [(a,) for a in view.attachments], ("name",))
    mine_body = normal_body(ours.body)
    theirs_body = normal_body(python_view.body_lines(view))
    compared += 1
    if mine_body != theirs_body:
        rows = body_rows_explaining(view, mine_body)
        if not rows:
            case = Case(number, item, "body", mine_body, theirs_body, view, raw)
            rows = tuple(row for row in ACCEPTED if row.applies
                         and re.fullmatch(row.field, "body") and row.applies(case))[:1]
        findings.append(Finding(number, item.label, "body", mine_body, theirs_body, rows or ()))
    return compared, findings

# ---------------------------------------------------------------------------------------------
# What a failing disagreement looks like, to group the report


def _reinterpreted(text):
    """What the document's characters read as when they are really bytes of a charset."""
    try:
        data = text.encode("latin-1")
    except UnicodeEncodeError:
        return []
    candidates = [data]
    if b"$B" in data:
        # ISO-2022-JP whose escape bytes the document could not carry
        candidates.append(data.replace(b"$B", b"\x1b$B").replace(b"(B", b"\x1b(B"))
    out = []
    for candidate in candidates:
        for codec in ("utf-8", "cp1252", "cp1250", "cp1251", "koi8_r", "iso8859_2",
                      "iso8859_5", "iso8859_7", "iso8859_15", "iso2022_jp", "shift_jis"):
            try:
                out.append(candidate.decode(codec))
            except UnicodeDecodeError:
                pass
    return out


def _bytes_for(ours, python):
    """True when the document shows a charset's bytes where Python has the characters
    (blanks aside, which Python's address parser adds between encoded words)."""
    return any(python.replace(" ", "") == r.replace(" ", "") for r in _reinterpreted(ours))


_ENCODED_WORD = re.compile(r"=\?[^?\s]+\?[bq]\?[^?\s]*\?=", re.I)
_SAFE_ENCODED_WORD = re.compile(r"=_[\w-]+_[bq]_", re.I)  # an encoded word made a safe name


def _body_symptoms(ours, python, boundaries):
    ours, python = [line for line in ours if line], [line for line in python if line]
    kinds = set()
    matcher = difflib.SequenceMatcher(a=python, b=ours, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            continue
        theirs, mine = python[i1:i2], ours[j1:j2]
        if any(line.strip() in boundaries for line in mine):
            kinds.add("boundary line in the body")
            mine = [line for line in mine if line.strip() not in boundaries]
        if any(_ENCODED_WORD.search(line) for line in mine) and not any(
                _ENCODED_WORD.search(line) for line in theirs):
            kinds.add("encoded word left as written")
        if mine and len(mine) == len(theirs) and all(
                a == b or _bytes_for(a, b) for a, b in zip(mine, theirs)):
            kinds.add("bytes, not characters")
        elif theirs and not mine:
            kinds.add("text lost")
        elif mine and not theirs:
            kinds.add("text added")
        elif mine:
            kinds.add("text differs")
    return sorted(kinds) or ["differs"]


def symptoms(finding, boundaries, view):
    """What a failing disagreement looks like, in a few words each; a body can show several."""
    ours, python = finding.ours, finding.python
    if python is None:
        return ["Python could not read it"]
    if finding.field in ("details", "message", "delivery", "counts"):
        return [str(ours)]
    if finding.field == "body":
        # Against Python's body assembled in every accepted way, so that only what no row
        # explains is described.
        return _body_symptoms(ours, _python_body_accepted(view), boundaries)
    if finding.field.endswith(".count"):
        return ["number of items differs"]
    if not isinstance(ours, str) or not isinstance(python, str):
        return ["differs"]
    if _ENCODED_WORD.search(ours) and not _ENCODED_WORD.search(python):
        return ["encoded word left as written"]
    if finding.field.startswith("attachment"):
        if _SAFE_ENCODED_WORD.search(ours):
            return ["encoded word left as written"]
        for codec in ("utf-8", "shift_jis"):
            as_bytes = python.encode(codec, "replace").decode("latin-1")
            if ours == safe_file_name(as_bytes):
                return ["bytes, not characters"]
    if _bytes_for(ours, python):
        return ["bytes, not characters"]
    if not ours:
        return ["empty"]
    return ["cut short" if ours in python else "differs"]


def message_boundaries(raw):
    """The boundary lines a message declares, opening and closing."""
    out = set()
    for m in re.finditer(rb'boundary\s*=\s*(?:"([^"]*)"|([^\s;]+))', raw, re.I):
        boundary = (m.group(1) if m.group(1) is not None else m.group(2)).decode("latin-1")
        out |= {"--" + boundary, "--" + boundary + "--"}
    return out


def _short(value, limit=110):
    text = repr(value)
    return text if len(text) <= limit else text[:limit - 3] + "..."


def _python_body_accepted(view):
    """Python's body assembled in every accepted way: what differs from it is what no row
    explains."""
    return _python_body(view, {row.body_option: True for row in _BODY_ROWS
                               if row.body_option != "without_empty_lines"})


def describe(finding, view):
    ours, python = finding.ours, finding.python
    if finding.field == "body" and isinstance(ours, list) and isinstance(python, list):
        # Empty lines aside, against what no row explains
        ours = [line for line in ours if line]
        python = [line for line in _python_body_accepted(view) if line]
        i = next((k for k, (a, b) in enumerate(zip(ours, python)) if a != b),
                 min(len(ours), len(python)))
        return (f"{len(ours)} lines, python {len(python)}; first difference at line {i + 1}: "
                f"ours {_short(ours[i] if i < len(ours) else '(end)', 90)} | "
                f"python {_short(python[i] if i < len(python) else '(end)', 90)}")
    return f"ours {_short(ours)} | python {_short(python)}"

# ---------------------------------------------------------------------------------------------
# The run


def deliver(items, work):
    """A private Dovecot with the corpus in the inbox, in corpus order: (server folder, port)."""
    server = os.path.join(work, "server")
    shutil.rmtree(server, ignore_errors=True)  # a kept folder of an earlier run
    private_dovecot.prepare(server, {USER: PASSWORD})
    writer = sample_mailbox.MaildirWriter(private_dovecot.maildir(server, USER))
    for item in items:
        writer.add(item.raw)
    return server, private_dovecot.start(server)


def served_messages(port, count):
    """The bytes the server hands out for messages 1 to count, as postrake receives them."""
    imap = imaplib.IMAP4("127.0.0.1", port)
    try:
        imap.login(USER, PASSWORD)
        status, data = imap.select("INBOX", readonly=True)
        if status != "OK" or int(data[0]) != count:
            raise RuntimeError(f"the inbox holds {data[0]!r} messages, not {count}")
        status, data = imap.fetch(f"1:{count}", "(BODY.PEEK[])")
        if status != "OK":
            raise RuntimeError(f"FETCH failed: {data!r}")
    finally:
        imap.logout()  # also closes the connection after a failure
    served = [entry[1] for entry in data if isinstance(entry, tuple)]
    if len(served) != count:
        raise RuntimeError(f"FETCH gave {len(served)} messages, not {count}")
    return served


def same_message(stored, served):
    """The server hands LF out as CR LF and a NUL byte as 0x80; anything else would mean the
    inbox is not in corpus order."""
    def canonical(data):
        return data.replace(b"\r\n", b"\n").replace(b"\x00", b"\x80")
    return canonical(stored) == canonical(served)


def run_postrake(postrake, port, work):
    document = os.path.join(work, "export.xml")
    env = dict(os.environ, POSTRAKE_TLS="plain", POSTRAKE_PASSWORD=PASSWORD)
    result = subprocess.run([postrake, f"f={document}", "h=127.0.0.1", f"u={USER}", f"o={port}"],
                            env=env, capture_output=True, timeout=600, check=False)
    return result, document


def warnings_by_message(stderr):
    out = collections.defaultdict(list)
    for line in stderr.decode("utf-8", "replace").splitlines():
        m = re.search(r"message (\d+)", line)
        if m:
            out[int(m.group(1))].append(line)
    return out


def compare_all(items, served, document):
    """(fields compared, findings, Python's views by message number)."""
    findings, compared, views = [], 0, {}
    for n, (item, raw) in enumerate(zip(items, served), 1):
        if not same_message(item.raw, raw):
            findings.append(Finding(n, item.label, "delivery", "(other bytes)",
                                    "(the stored message)"))
            continue
        _, views[n] = python_view.read(raw)
        compared += 1
        if n not in document:
            findings.append(Finding(n, item.label, "message", "(missing)", "(present)"))
            continue
        count, found = compare_message(n, item, document[n], views[n], raw)
        compared += count
        findings.extend(found)
    for n in sorted(set(document) - set(range(1, len(items) + 1))):
        findings.append(Finding(n, "(none)", "message", "(present)", "(no such message)"))
    return compared, findings, views


def report(items, served, findings, compared, views, warnings, print_all):
    """The summary and the failing disagreements, grouped by field and symptom; lines."""
    lines = []
    failing = [f for f in findings if not f.reasons]
    accepted = collections.Counter(row.case for f in findings for row in f.reasons)
    origins = collections.Counter(item.origin for item in items)
    lines.append(f"messages: {len(items)} ({origins['python']} of Python's tests, "
                 f"{origins['damaged']} damaged, {origins['generated']} generated); "
                 f"{len(warnings)} with a warning from postrake")
    lines.append(f"fields compared: {compared}; agreements: {compared - len(findings)}; "
                 f"accepted disagreements: {len(findings) - len(failing)}; "
                 f"failing: {len(failing)}")
    if accepted:
        lines.append("accepted disagreements, per reason (a body may count for several):")
        lines += [f"  {count:5d}  {case}" for case, count in accepted.most_common()]
    groups = collections.defaultdict(list)
    for f in failing:
        raw = served[f.number - 1] if 0 < f.number <= len(served) else b""
        field = re.sub(r"\[\d+\]", "[k]", f.field)
        for what in symptoms(f, message_boundaries(raw), views.get(f.number)):
            groups[(field, what)].append(f)
    if groups:
        lines.append("FAILING disagreements, per field and symptom (a body may show several), "
                     "with the corpus sets they come from:")
    for (field, what), group in sorted(groups.items(), key=lambda g: (-len(g[1]), g[0])):
        sources = collections.Counter(
            f.label.split("<")[0] if f.label.startswith("damaged") else f.label.split(":")[0]
            for f in group)
        lines.append(f"  {len(group):4d}  {field}: {what}   "
                     f"[{', '.join(f'{k} {v}' for k, v in sources.most_common(6))}]")
        for f in group if print_all else group[:3]:
            lines.append(f"          #{f.number} {f.label} {f.field}: "
                         f"{describe(f, views.get(f.number))}")
            for warning in warnings.get(f.number, [])[:1]:
                lines.append(f"            warning: {_short(warning, 140)}")
    if failing:
        lines.append(f"FAILED: {len(failing)} disagreements with Python's email package are "
                     "not in the table of accepted ones")
    else:
        lines.append("PASSED: every disagreement with Python's email package is an accepted one")
    return lines, bool(failing)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.add_argument("postrake")
    parser.add_argument("--keep", metavar="DIR",
                        help="keep the corpus, the document and the report in DIR")
    parser.add_argument("--all", action="store_true", help="print every failing disagreement")
    args = parser.parse_args(argv[1:])

    if not os.path.isdir(mail_corpus.PYTHON_MESSAGES):
        print(f"SKIPPED: {mail_corpus.PYTHON_MESSAGES} is missing; install the Debian package "
              "libpython3.11-testsuite (scripts/install-deps.sh does)")
        return SKIP

    items = mail_corpus.build()
    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(
        prefix="postrake-differential-")
    server = None
    try:
        os.chmod(work, 0o755)  # Dovecot's service users must reach the server folder inside
        os.makedirs(os.path.join(work, "corpus"), exist_ok=True)
        for n, item in enumerate(items, 1):
            with open(os.path.join(work, "corpus", f"{n:04d}.eml"), "wb") as f:
                f.write(item.raw)
        try:
            server, port = deliver(items, work)
            served = served_messages(port, len(items))
            result, document_path = run_postrake(args.postrake, port, work)
        finally:
            if server:
                private_dovecot.stop(server)
        if result.returncode != 0:
            print(f"FAILED: postrake ended with exit code {result.returncode}: "
                  f"{result.stderr.decode('utf-8', 'replace')[-2000:]}")
            return 1
        try:
            document = read_document(document_path)
        except ET.ParseError as error:
            print(f"FAILED: the document is not well-formed XML: {error}")
            return 1
        warnings = warnings_by_message(result.stderr)
        compared, findings, views = compare_all(items, served, document)
        lines, failed = report(items, served, findings, compared, views, warnings, args.all)
        print("\n".join(lines))
        if args.keep:
            with open(os.path.join(work, "report.txt"), "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
        return 1 if failed else 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
