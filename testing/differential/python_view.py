"""What Python's email package (policy default) reads from a message's bytes, in the shape of
the export document's fields.

The package is a test peer here: nothing of it goes into the C++ reader. It reads a message as
a tree; the document keeps a flat list of address blocks, attachment names and one body. This
module walks the tree and keeps, for the body, every piece of text it found with what kind of
text it is (a text part, a preamble, an alternative a reader would not show), so that the
comparison can assemble the body the way a reader shows it, and the ways the document
knowingly differs.
"""

import codecs
import email
import email.policy
import re
from dataclasses import dataclass, field

# Characters XML 1.0 cannot carry; the document drops them, so they are dropped here too.
_XML_FORBIDDEN = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f]")
_LINE_BREAK = re.compile("\r\n|\r|\n")


def xml_text(text):
    return _XML_FORBIDDEN.sub("", text)


def trimmed(text):
    """A header value without the leading and trailing characters up to code 32, as the
    document writes every header value."""
    return text.strip("".join(chr(c) for c in range(33)))


def split_lines(text):
    """Lines as the document splits them: at CR LF, lone CR and lone LF; a final line break
    adds no empty line."""
    lines = _LINE_BREAK.split(text)
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def _from_surrogates(text):
    """Python's default policy keeps raw 8-bit bytes of structured headers (addresses) as
    surrogate escapes, while it reads those of unstructured ones (Subject) as UTF-8. Read them
    the same way everywhere: as UTF-8 (RFC 6532) where they are, else U+FFFD per byte, as the
    package does for Subject."""
    if not any("\udc80" <= c <= "\udcff" for c in text):
        return text
    data = text.encode("utf-8", "surrogateescape")
    return data.decode("utf-8", "replace")


@dataclass
class TextPiece:
    """Text the body may hold, before it is decoded from its charset."""
    kind: str  # "text": a text part; "preamble": a preamble or epilogue
    position: str  # "own": the message's own text; "part": in part order
    payload: bytes = b""
    charset: str = ""  # as declared, lower case; "" when none
    alternative_skipped: bool = False  # an alternative a reader would not show
    subtype: str = "plain"


@dataclass
class PythonView:
    subject: str = ""
    sender: tuple = ("", "", "")  # (name, address, domain)
    to: list = field(default_factory=list)
    cc: list = field(default_factory=list)
    attachments: list = field(default_factory=list)  # file names as Python reads them
    pieces: list = field(default_factory=list)  # TextPiece in document order
    errors: list = field(default_factory=list)  # what the package could not read


def decode_text(payload, charset, undeclared_as_latin1=False):
    """A text part's characters. Python's package decodes with the declared charset and
    replaces what is invalid; without a charset it reads US-ASCII. An unknown charset makes
    its get_content() fail; it is read as US-ASCII here, as without a charset."""
    name = charset or "us-ascii"
    try:
        codecs.lookup(name)
    except LookupError:
        name = "us-ascii"
    if undeclared_as_latin1 and codecs.lookup(name).name == "ascii":
        name = "latin-1"
    return payload.decode(name, "replace")


def _addresses(msg, name, errors):
    try:
        header = msg[name]
        if header is None:
            return []
        out = []
        for address in header.addresses:
            address_text = address.username + ("@" + address.domain if address.domain else "")
            out.append((trimmed(_from_surrogates(address.display_name)),
                        _from_surrogates(address_text), _from_surrogates(address.domain)))
        return out
    except Exception as error:  # the package itself failed on this header
        errors.append(f"{name}: {error!r}")
        return None


def _is_attachment(part):
    """How the document tells an attachment from text: a disposition of attachment, or a
    file name, or a type that is neither text nor multipart."""
    disposition = (part.get_content_disposition() or "").lower()
    name = part.get_filename()
    if disposition == "attachment" or name:
        return True
    return part.get_content_maintype() not in ("text", "multipart")


def _preferred(children):
    """The alternative a reader shows: the first plain text one, else the first."""
    for i, child in enumerate(children):
        if child.get_content_type() == "text/plain":
            return i
    return 0


def _walk(part, view, top, skipped):
    maintype = part.get_content_maintype()
    if maintype == "multipart" and isinstance(part.get_payload(), list):
        if part.preamble:
            view.pieces.append(TextPiece("preamble", "own" if top else "part",
                                         part.preamble.encode("utf-8", "surrogateescape"),
                                         "utf-8"))
        children = part.get_payload()
        alternative = part.get_content_subtype() == "alternative"
        preferred = _preferred(children) if alternative else -1
        for i, child in enumerate(children):
            _walk(child, view, False, skipped or (alternative and i != preferred))
        if part.epilogue:
            # The text after a closing boundary line is the message's own text again.
            view.pieces.append(TextPiece("preamble", "own",
                                         part.epilogue.encode("utf-8", "surrogateescape"),
                                         "utf-8"))
        return
    if _is_attachment(part):
        view.attachments.append(_from_surrogates(part.get_filename() or ""))
        return
    payload = part.get_payload(decode=True) or b""
    view.pieces.append(TextPiece("text", "own" if top else "part", payload,
                                 (part.get_content_charset() or ""), skipped,
                                 part.get_content_subtype()))


def read(raw):
    """Python's reading of one message's bytes."""
    view = PythonView()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    try:
        view.subject = trimmed(_from_surrogates(str(msg["subject"] or "")))
    except Exception as error:
        view.errors.append(f"subject: {error!r}")
        view.subject = None
    senders = _addresses(msg, "from", view.errors)
    view.sender = None if senders is None else (senders[0] if senders else ("", "", ""))
    view.to = _addresses(msg, "to", view.errors)
    view.cc = _addresses(msg, "cc", view.errors)
    try:
        _walk(msg, view, True, False)
    except Exception as error:
        view.errors.append(f"body: {error!r}")
        view.pieces = None
    return msg, view


def body_lines(view, with_alternatives=False, with_preamble=False,
               undeclared_as_latin1=False):
    """The body as lines, assembled as the document does: the message's own text first, then
    the text parts in part order. Without options it is the text a reader shows: the text
    parts, one alternative of each choice, no preamble or epilogue."""
    own, parts = [], []
    for piece in view.pieces:
        if piece.kind == "preamble" and not with_preamble:
            continue
        if piece.alternative_skipped and not with_alternatives:
            continue
        if piece.kind == "preamble":
            text = piece.payload.decode("utf-8", "surrogateescape")
            text = _from_surrogates(text)
        else:
            text = decode_text(piece.payload, piece.charset, undeclared_as_latin1)
        (own if piece.position == "own" else parts).append(text)
    lines = []
    for text in own + parts:
        piece = split_lines(xml_text(text))
        # Empty lines at the end of a part, a preamble or an epilogue hold no text; where the
        # document joins pieces they are dropped.
        while piece and not piece[-1].strip(" \t"):
            piece.pop()
        lines.extend(piece)
    return lines
