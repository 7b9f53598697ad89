"""The messages of the differential test, built the same way on every run (fixed seeds).

Three sets, in this order:

- Python's own e-mail test messages (`msg_*.txt` of Debian's libpython3.11-testsuite);
- damaged copies of those and of some generated messages, one damage kind each, so a
  disagreement can be traced to the damage that caused it;
- realistic generated mail: subjects, names, bodies and attachment names in many character
  sets, as raw UTF-8 header text and as encoded words; RFC 2231 file names; text with HTML
  alternatives, attachments, nested, digest and forwarded structures.

Generated items have LF line ends, as a delivery agent writes a Maildir, and so have Python's
messages but one. The server hands LF out as CR LF, so only a lone CR reaches the reader as it
was written (damage kinds cr_only and mixed_line_ends); it hands a NUL byte out as 0x80.
"""

import base64
import binascii
import glob
import os
import random
import re
import urllib.parse
from dataclasses import dataclass

PYTHON_MESSAGES = "/usr/lib/python3.11/test/test_email/data"


@dataclass
class Item:
    label: str  # "python:msg_07", "damaged:cut_in_body<msg_07>", "generated:g042"
    origin: str  # python, damaged or generated
    kind: str  # the damage kind or the generated shape; "" for Python's messages
    raw: bytes


def python_messages():
    """Python's test messages as (name, bytes), in name order."""
    out = []
    for path in sorted(glob.glob(os.path.join(PYTHON_MESSAGES, "msg_*.txt"))):
        with open(path, "rb") as f:
            out.append((os.path.basename(path)[:-4], f.read()))
    return out


# ---------------------------------------------------------------------------------------------
# Generated mail

# Text in each language: (subject, display name, two body sentences, a file name stem).
_LANGUAGES = {
    "en": ("Don\u2019t forget \u2013 \u201cquarterly\u201d report",
           "Ann O\u2019Brien",
           ["Please send the figures before Friday \u2013 the \u201cfinal\u201d ones.",
            "Thanks for the quick turnaround on the printer queue."],
           "quarterly \u2013 final"),
    "de": ("Gr\u00fc\u00dfe aus K\u00f6ln: \u00dcbergabe der Drucker",
           "J\u00fcrgen Gro\u00df",
           ["Die \u00dcbergabe der Drucker ist f\u00fcr Donnerstag geplant.",
            "Bitte pr\u00fcfen Sie vorher die R\u00e4ume im zweiten Stock."],
           "Preis\u00fcbersicht"),
    "fr": ("R\u00e9union \u00e0 Gen\u00e8ve, ordre du jour",
           "H\u00e9l\u00e8ne Fa\u00ff",
           ["Voici le compte rendu de la r\u00e9union de vendredi ; \u00e7a s'est bien "
            "pass\u00e9.",
            "Le co\u00fbt total reste \u00e0 v\u00e9rifier avec la comptabilit\u00e9."],
           "compte rendu \u00e9t\u00e9"),
    "es": ("Se\u00f1ales del a\u00f1o nuevo",
           "Bego\u00f1a Mu\u00f1oz",
           ["La impresora del s\u00e9ptimo piso est\u00e1 averiada otra vez.",
            "\u00bfPodr\u00edas llamar al t\u00e9cnico ma\u00f1ana?"],
           "presupuesto a\u00f1o"),
    "pl": ("Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144",
           "\u0141ukasz W\u0105sik",
           ["Drukarka na drugim pi\u0119trze znowu dzia\u0142a.",
            "Prosz\u0119 o potwierdzenie zam\u00f3wienia toner\u00f3w."],
           "zam\u00f3wienie \u0142\u00f3d\u017a"),
    "cs": ("P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148",
           "Ji\u0159\u00ed Dvo\u0159\u00e1k",
           ["Tisk\u00e1rna v p\u0159\u00edzem\u00ed je opraven\u00e1.",
            "D\u011bkuji za rychlou odpov\u011b\u010f."],
           "p\u0159ehled \u010derven"),
    "hu": ("\u00c1rv\u00edzt\u0171r\u0151 t\u00fck\u00f6rf\u00far\u00f3g\u00e9p",
           "G\u00e1bor K\u0151v\u00e1ri",
           ["A nyomtat\u00f3 a m\u00e1sodik emeleten \u00fajra m\u0171k\u00f6dik.",
            "K\u00f6sz\u00f6n\u00f6m a gyors v\u00e1laszt."],
           "\u00e1rlista \u0151sz"),
    "ru": ("\u041e\u0442\u0447\u0451\u0442 \u043e \u043f\u0435\u0447\u0430\u0442\u0438 "
           "\u0437\u0430 \u043c\u0430\u0440\u0442",
           "\u0414\u043c\u0438\u0442\u0440\u0438\u0439 \u0418\u0432\u0430\u043d\u043e\u0432",
           ["\u041f\u0440\u0438\u043d\u0442\u0435\u0440 \u043d\u0430 \u0432\u0442\u043e\u0440"
            "\u043e\u043c \u044d\u0442\u0430\u0436\u0435 \u0441\u043d\u043e\u0432\u0430 "
            "\u0440\u0430\u0431\u043e\u0442\u0430\u0435\u0442.",
            "\u0421\u043f\u0430\u0441\u0438\u0431\u043e \u0437\u0430 \u0431\u044b\u0441\u0442"
            "\u0440\u044b\u0439 \u043e\u0442\u0432\u0435\u0442."],
           "\u043e\u0442\u0447\u0451\u0442 \u043c\u0430\u0440\u0442"),
    "bg": ("\u0421\u0440\u0435\u0449\u0430 \u0432 \u0441\u0440\u044f\u0434\u0430",
           "\u0413\u0435\u043e\u0440\u0433\u0438 \u041f\u0435\u0442\u0440\u043e\u0432",
           ["\u041c\u043e\u043b\u044f, \u0438\u0437\u043f\u0440\u0430\u0442\u0435\u0442\u0435 "
            "\u0444\u0430\u043a\u0442\u0443\u0440\u0430\u0442\u0430 \u0434\u043d\u0435\u0441.",
            "\u0411\u043b\u0430\u0433\u043e\u0434\u0430\u0440\u044f!"],
           "\u0444\u0430\u043a\u0442\u0443\u0440\u0430"),
    "el": ("\u0391\u03bd\u03b1\u03c6\u03bf\u03c1\u03ac \u03b5\u03ba\u03c4\u03cd\u03c0\u03c9"
           "\u03c3\u03b7\u03c2",
           "\u0393\u03b9\u03ce\u03c1\u03b3\u03bf\u03c2 \u03a0\u03b1\u03c0\u03b1\u03b4\u03cc"
           "\u03c0\u03bf\u03c5\u03bb\u03bf\u03c2",
           ["\u039f \u03b5\u03ba\u03c4\u03c5\u03c0\u03c9\u03c4\u03ae\u03c2 \u03b4\u03bf\u03c5"
            "\u03bb\u03b5\u03cd\u03b5\u03b9 \u03be\u03b1\u03bd\u03ac.",
            "\u0395\u03c5\u03c7\u03b1\u03c1\u03b9\u03c3\u03c4\u03ce \u03c0\u03bf\u03bb\u03cd."],
           "\u03b1\u03bd\u03b1\u03c6\u03bf\u03c1\u03ac"),
    "ja": ("\u5370\u5237\u306e\u5831\u544a\uff08\u4e09\u6708\uff09",
           "\u5c71\u7530\u592a\u90ce",
           ["\u4e8c\u968e\u306e\u30d7\u30ea\u30f3\u30bf\u30fc\u306f\u4fee\u7406\u3055\u308c"
            "\u307e\u3057\u305f\u3002",
            "\u3088\u308d\u3057\u304f\u304a\u9858\u3044\u3057\u307e\u3059\u3002"],
           "\u5831\u544a\u66f8"),
    "zh": ("\u6253\u5370\u673a\u62a5\u544a",
           "\u738b\u5c0f\u660e",
           ["\u4e8c\u697c\u7684\u6253\u5370\u673a\u53c8\u574f\u4e86\u3002",
            "\u8c22\u8c22\u4f60\u7684\u5feb\u901f\u56de\u590d\u3002"],
           "\u62a5\u544a"),
    "euro": ("Rechnung \u00fcber 250 \u20ac f\u00fcr Toner",
             "Zo\u00eb Faure",
             ["Der Betrag von 250 \u20ac ist bis Ende des Monats f\u00e4llig.",
              "Merci pour votre confiance, \u0153uvre \u00e0 suivre."],
             "facture 250 \u20ac"),
    "emoji": ("Party \U0001F389 tonight \u2013 caf\u00e9 \u2615",
              "Chlo\u00e9 \U0001F600 Martin",
              ["See you at the caf\u00e9 \u2615 at eight \U0001F389.",
               "Bring the printer manual \U0001F4D6, please."],
              "invitation \U0001F389"),
}

# The charsets each language is written in (the first name of each pair is how it is
# declared in the mail, the second Python's codec).
_CHARSETS = {
    "en": [("windows-1252", "cp1252"), ("UTF-8", "utf-8")],
    "de": [("iso-8859-1", "latin-1"), ("ISO-8859-15", "iso8859_15"), ("windows-1252", "cp1252"),
           ("utf-8", "utf-8")],
    "fr": [("ISO-8859-15", "iso8859_15"), ("iso-8859-1", "latin-1"), ("UTF-8", "utf-8")],
    "es": [("iso-8859-1", "latin-1"), ("Windows-1252", "cp1252"), ("utf-8", "utf-8")],
    "pl": [("iso-8859-2", "iso8859_2"), ("windows-1250", "cp1250"), ("UTF-8", "utf-8")],
    "cs": [("ISO-8859-2", "iso8859_2"), ("Windows-1250", "cp1250"), ("utf-8", "utf-8")],
    "hu": [("iso-8859-2", "iso8859_2"), ("windows-1250", "cp1250"), ("UTF-8", "utf-8")],
    "ru": [("koi8-r", "koi8_r"), ("KOI8-R", "koi8_r"), ("windows-1251", "cp1251"),
           ("iso-8859-5", "iso8859_5"), ("utf-8", "utf-8")],
    "bg": [("windows-1251", "cp1251"), ("ISO-8859-5", "iso8859_5"), ("UTF-8", "utf-8")],
    "el": [("iso-8859-7", "iso8859_7"), ("ISO-8859-7", "iso8859_7"), ("utf-8", "utf-8")],
    "ja": [("iso-2022-jp", "iso2022_jp"), ("ISO-2022-JP", "iso2022_jp"), ("UTF-8", "utf-8")],
    "zh": [("UTF-8", "utf-8"), ("utf-8", "utf-8")],
    "euro": [("ISO-8859-15", "iso8859_15"), ("windows-1252", "cp1252"), ("utf-8", "utf-8")],
    "emoji": [("UTF-8", "utf-8")],
}

_PEOPLE = ["Anna Berg", "Ben Costa", "David Eriksen", "Eva Fischer", "Farid Hansen",
           "Greta Ito", "Ines Jensen", "Kai Larsen", "Lena Olsen", "Mateo Peters",
           "Nora Rossi", "Omar Schmidt", "Paula Weber", "Quinn Young", "Rosa Zimmer"]
_DOMAINS = ["vellumora.example", "northwind.example", "paperworks.example", "example.org",
            "mail.example.net", "stadtwerke.example"]
_WORDS = ("printer toner paper queue job invoice meeting schedule report budget floor colour "
          "duplex scan driver update ticket status weekly review office delivery order").split()

# Bytes that may stand for themselves inside a Q-encoded word.
_Q_SAFE = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!*+-/")


def _q_word(data, charset):
    encoded = "".join("_" if b == 0x20 else chr(b) if b in _Q_SAFE else f"={b:02X}"
                      for b in data)
    return f"=?{charset}?Q?{encoded}?="


def _b_word(data, charset):
    return f"=?{charset}?B?{base64.b64encode(data).decode('ascii')}?="


def _split_text(text, pieces, rng):
    """text cut into up to `pieces` runs of whole characters."""
    if pieces <= 1 or len(text) < 2:
        return [text]
    cuts = sorted(rng.sample(range(1, len(text)), min(pieces - 1, len(text) - 1)))
    return [text[a:b] for a, b in zip([0] + cuts, cuts + [len(text)])]


def encoded_words(text, charset, codec, rng, letter=None):
    """text as adjacent encoded words, each holding whole characters; the words are separated
    by a blank or a folded line break, which a reader drops between encoded words."""
    letter = letter or rng.choice("QB")
    words = []
    for piece in _split_text(text, rng.choice([1, 1, 2, 3]), rng):
        data = piece.encode(codec)
        words.append(_q_word(data, charset) if letter == "Q" else _b_word(data, charset))
    separator = rng.choice([" ", "\n "])
    return separator.join(words)


def header_text(text, charset, codec, rng):
    """How a mail program writes non-ASCII header text: raw UTF-8 (RFC 6532, UTF-8 only) or
    encoded words, sometimes after an ASCII prefix."""
    if codec == "utf-8" and rng.random() < 0.3:
        return text
    if rng.random() < 0.2:
        return "Re: " + encoded_words(text, charset, codec, rng)
    return encoded_words(text, charset, codec, rng)


def _address(name, rng):
    local = name.lower().replace(" ", ".").encode("ascii", "ignore").decode() or "user"
    return f"{local}@{rng.choice(_DOMAINS)}"


def _mailbox(rng, lang=None):
    """One mailbox as written in an address header."""
    if lang is None:
        name = rng.choice(_PEOPLE)
        address = _address(name, rng)
        style = rng.random()
        if style < 0.2:
            return address
        if style < 0.3:
            last, first = name.split(" ")[1], name.split(" ")[0]
            return f"\"{last}, {first}\" <{address}>"
        if style < 0.35:
            return f"{address} ({name})"
        if style < 0.6:
            return f"\"{name}\" <{address}>"
        return f"{name} <{address}>"
    _, name, _, _ = _LANGUAGES[lang]
    charset, codec = rng.choice(_CHARSETS[lang])
    address = _address(rng.choice(_PEOPLE), rng)
    if codec == "utf-8" and rng.random() < 0.3:
        return f"\"{name}\" <{address}>" if rng.random() < 0.5 else f"{name} <{address}>"
    return f"{encoded_words(name, charset, codec, rng)} <{address}>"


def _address_list(rng, count, langs):
    out = []
    for _ in range(count):
        out.append(_mailbox(rng, rng.choice(langs) if rng.random() < 0.4 else None))
    return ",\n ".join(out) if count > 2 else ", ".join(out)


def _sentence(rng):
    words = [rng.choice(_WORDS) for _ in range(rng.randint(4, 12))]
    return " ".join(words).capitalize() + "."


def body_text(lang, rng):
    """A few paragraphs in the language, with lines a reader must keep as they are: a
    signature separator, a line that starts with a dot, markup characters and a tab."""
    _, _, sentences, _ = _LANGUAGES[lang]
    lines = ["Hello,", ""]
    for _ in range(rng.randint(1, 4)):
        for _ in range(rng.randint(1, 3)):
            lines.append(rng.choice(sentences) if rng.random() < 0.6 else _sentence(rng))
        lines.append("")
    extras = [".NET driver 4.8 is installed.", "Totals: <net> & \"gross\"\tsee table",
              "> quoted line from the last mail", "...and so on."]
    lines.extend(rng.sample(extras, rng.randint(0, 2)))
    lines += ["", "-- ", rng.choice(_PEOPLE)]
    return "\n".join(lines)


def _wrap76(data):
    text = base64.b64encode(data).decode("ascii")
    return "\n".join(text[i:i + 76] for i in range(0, len(text), 76))


# An 8bit body is kept as text between these two marks until the message becomes bytes; then
# it is written in its charset and everything else as UTF-8 (raw header text is UTF-8).
_EIGHT_BIT_OPEN = "\x01"
_EIGHT_BIT_CLOSE = "\x02"


def encode_text_body(text, codec, rng):
    """(Content-Transfer-Encoding, encoded body) for a text in a codec."""
    data = text.encode(codec)
    choice = rng.random()
    if codec == "iso2022_jp" and choice < 0.4:
        return "7bit", data.decode("ascii")
    if all(b < 0x80 for b in data) and choice < 0.3:
        return "7bit", data.decode("ascii")
    if choice < 0.4:
        return "8bit", _EIGHT_BIT_OPEN + text + _EIGHT_BIT_CLOSE
    if choice < 0.75:
        return "quoted-printable", binascii.b2a_qp(data, istext=True).decode("ascii")
    # base64 text is encoded from its canonical CR LF form
    return "base64", _wrap76(data.replace(b"\n", b"\r\n"))


def _html(text):
    escaped = (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;"))
    paragraphs = "".join(f"<p>{line}</p>\n" for line in escaped.split("\n") if line.strip())
    return f"<html><body>\n{paragraphs}</body></html>"


def _text_part(text, charset, codec, rng, subtype="plain"):
    cte, body = encode_text_body(text, codec, rng)
    return (f"Content-Type: text/{subtype}; charset={_quoted_maybe(charset, rng)}\n"
            f"Content-Transfer-Encoding: {cte}\n\n{body}")


def _quoted_maybe(value, rng):
    return f"\"{value}\"" if rng.random() < 0.5 else value


def rfc2231_value(name, charset, codec, rng, parameter):
    """A parameter in RFC 2231 form, whole or in two numbered continuations cut between
    characters, as mail programs write them."""
    language = rng.choice(["", "", "en", "de"])

    def quoted(text):
        return urllib.parse.quote(text.encode(codec), safe="")
    if rng.random() < 0.5 or len(name) < 4:
        return f"{parameter}*={charset}'{language}'{quoted(name)}"
    cut = len(name) // 2
    return (f"{parameter}*0*={charset}'{language}'{quoted(name[:cut])};\n"
            f" {parameter}*1*={quoted(name[cut:])}")


_ATTACHMENT_TYPES = [("application/pdf", ".pdf"), ("image/png", ".png"),
                     ("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                      ".xlsx"), ("application/zip", ".zip"), ("text/csv", ".csv")]


def attachment_part(rng, lang):
    """A base64 attachment whose name is ASCII, RFC 2231 or an encoded word."""
    mime, ext = rng.choice(_ATTACHMENT_TYPES)
    _, _, _, stem = _LANGUAGES[lang]
    charset, codec = rng.choice(_CHARSETS[lang])
    style = rng.random()
    if style < 0.25:
        name = rng.choice(["report-2024.pdf", "scan 0142", "invoice_0311", "Budget (v2)"])
        name = name.rsplit(".", 1)[0] + ext
        type_param = f"name=\"{name}\""
        disp_param = f"filename=\"{name}\""
    elif style < 0.65:
        name = stem + ext
        type_param = f"name=\"{stem.encode('ascii', 'replace').decode()}{ext}\""
        if rng.random() < 0.5:
            type_param = rfc2231_value(name, charset, codec, rng, "name")
        disp_param = rfc2231_value(name, charset, codec, rng, "filename")
    elif style < 0.9:
        name = stem + ext
        word = encoded_words(name, charset, codec, rng).replace("\n ", " ")
        type_param = f"name=\"{word}\""
        disp_param = f"filename=\"{word}\""
    else:
        name = stem + ext  # raw UTF-8 in the quoted string (RFC 6532)
        type_param = f"name=\"{name}\""
        disp_param = f"filename=\"{name}\""
    if mime == "text/csv":
        content = "dish,price\nsoup,4.50\n".encode("ascii")
    else:
        content = rng.randbytes(rng.randint(120, 2400))
    disposition = "attachment" if rng.random() < 0.85 else "inline"
    head = [f"Content-Type: {mime}; {type_param}",
            "Content-Transfer-Encoding: base64",
            f"Content-Disposition: {disposition};\n {disp_param}"]
    if rng.random() < 0.2:
        head.append("Content-Description: " + rng.choice(["Scan", "Invoice copy", "Figures"]))
    return "\n".join(head) + "\n\n" + _wrap76(content)


def _multipart(subtype, parts, rng, preamble=None, epilogue=None, boundary=None):
    """(content-type value, body) of a multipart with the given part texts."""
    boundary = boundary or f"=_{rng.getrandbits(48):012x}"
    lines = []
    if preamble:
        lines += [preamble, ""]
    for part in parts:
        lines += [f"--{boundary}", part]
    lines.append(f"--{boundary}--")
    if epilogue:
        lines += ["", epilogue]
    return f"multipart/{subtype}; boundary=\"{boundary}\"", "\n".join(lines)


def _with_type(content_type, body):
    return f"Content-Type: {content_type}\n\n{body}"


def _digest_entry(rng, lang, with_type):
    charset, codec = rng.choice(_CHARSETS[lang])
    subject, _, sentences, _ = _LANGUAGES[lang]
    inner = [f"From: {_mailbox(rng, lang)}",
             f"Subject: {encoded_words(subject, charset, codec, rng)}",
             "MIME-Version: 1.0",
             f"Content-Type: text/plain; charset={charset}",
             "Content-Transfer-Encoding: quoted-printable", "",
             binascii.b2a_qp(" ".join(sentences).encode(codec), istext=True).decode("ascii")]
    text = "\n".join(inner)
    return ("Content-Type: message/rfc822\n\n" + text) if with_type else ("\n" + text)


def generated_message(index, rng):
    """(shape, message bytes) of realistic generated mail number `index`."""
    lang = rng.choice(sorted(_LANGUAGES))
    charset, codec = rng.choice(_CHARSETS[lang])
    subject, _, _, _ = _LANGUAGES[lang]
    langs = [lang, rng.choice(sorted(_LANGUAGES))]
    text = body_text(lang, rng)
    head = [f"From: {_mailbox(rng, lang)}",
            f"To: {_address_list(rng, rng.randint(1, 5), langs)}"]
    if rng.random() < 0.5:
        head.append(f"Cc: {_address_list(rng, rng.randint(1, 3), langs)}")
    head += [f"Subject: {header_text(subject, charset, codec, rng)}",
             f"Date: Tue, {1 + index % 28} May 2024 {index % 24:02d}:{index % 60:02d}:07 +0200",
             f"Message-ID: <gen-{index}@vellumora.example>",
             "MIME-Version: 1.0"]

    shape_roll = rng.random()
    html_text = _html(text)
    if shape_roll < 0.28:
        shape = "single"
        cte, body = encode_text_body(text, codec, rng)
        head += [f"Content-Type: text/plain; charset={_quoted_maybe(charset, rng)}",
                 f"Content-Transfer-Encoding: {cte}"]
        content = body
    elif shape_roll < 0.52:
        shape = "alternative"
        ctype, content = _multipart("alternative", [
            _text_part(text, charset, codec, rng),
            _text_part(html_text, charset, codec, rng, "html")], rng,
            preamble="This is a multi-part message in MIME format." if rng.random() < 0.5
            else None)
        head.append(f"Content-Type: {ctype}")
    elif shape_roll < 0.76:
        shape = "mixed"
        first = _text_part(text, charset, codec, rng)
        if rng.random() < 0.5:
            ctype, alt = _multipart("alternative", [
                first, _text_part(html_text, charset, codec, rng, "html")], rng)
            first = _with_type(ctype, alt)
            shape = "mixed-alternative"
        parts = [first] + [attachment_part(rng, rng.choice(langs))
                           for _ in range(rng.randint(1, 3))]
        ctype, content = _multipart("mixed", parts, rng,
                                    preamble="This is a multi-part message in MIME format."
                                    if rng.random() < 0.5 else None,
                                    epilogue="(end of message)" if rng.random() < 0.2 else None)
        head.append(f"Content-Type: {ctype}")
    elif shape_roll < 0.85:
        shape = "mixed-alternative-related"
        image = ("Content-Type: image/png\nContent-Transfer-Encoding: base64\n"
                 "Content-ID: <logo@vellumora.example>\nContent-Disposition: inline\n\n"
                 + _wrap76(rng.randbytes(300)))
        related_html = html_text.replace("</body>", "<img src=\"cid:logo@vellumora.example\">"
                                         "</body>")
        rtype, related = _multipart("related", [
            _text_part(related_html, charset, codec, rng, "html"), image], rng)
        atype, alt = _multipart("alternative", [
            _text_part(text, charset, codec, rng), _with_type(rtype, related)], rng)
        parts = [_with_type(atype, alt)] + [attachment_part(rng, rng.choice(langs))
                                            for _ in range(rng.randint(1, 2))]
        ctype, content = _multipart("mixed", parts, rng)
        head.append(f"Content-Type: {ctype}")
    elif shape_roll < 0.90:
        shape = "mixed-untyped-parts"
        # Parts without Content-Type are US-ASCII plain text; their text stays ASCII.
        untyped = "\n" + "\n".join(_sentence(rng) for _ in range(rng.randint(1, 3)))
        untyped_qp = ("Content-Transfer-Encoding: quoted-printable\n\n"
                      + "Total =3D 42 units, see =\nthe list.")
        parts = [_text_part(text, charset, codec, rng), untyped, untyped_qp,
                 attachment_part(rng, lang)]
        rng.shuffle(parts)
        ctype, content = _multipart("mixed", parts, rng)
        head.append(f"Content-Type: {ctype}")
    elif shape_roll < 0.95:
        shape = "digest"
        entries = [_digest_entry(rng, rng.choice(langs), rng.random() < 0.5)
                   for _ in range(rng.randint(2, 3))]
        ctype, content = _multipart("digest", entries, rng,
                                    preamble="Digest of this week's printer list.")
        head.append(f"Content-Type: {ctype}")
    else:
        shape = "forwarded"
        forwarded = ("Content-Type: message/rfc822\nContent-Disposition: inline\n\n"
                     + "\n".join([f"From: {_mailbox(rng, lang)}",
                                  f"Subject: {encoded_words(subject, charset, codec, rng)}",
                                  "MIME-Version: 1.0",
                                  f"Content-Type: text/plain; charset={charset}",
                                  "Content-Transfer-Encoding: base64", "",
                                  _wrap76(text.encode(codec).replace(b"\n", b"\r\n"))]))
        ctype, content = _multipart("mixed", [
            _text_part("See the forwarded message below.", "us-ascii", "ascii", rng),
            forwarded], rng)
        head.append(f"Content-Type: {ctype}")
    message = "\n".join(head) + "\n\n" + content + "\n"
    return shape, _to_bytes(message, codec)


def _to_bytes(message, codec):
    """The message as bytes: 8bit bodies in their charset, everything else as UTF-8."""
    out = b""
    for i, piece in enumerate(re.split("[\x01\x02]", message)):
        out += piece.encode(codec if i % 2 else "utf-8")
    return out


def generated_messages(count=300, seed=20240517):
    rng = random.Random(seed)
    return [generated_message(i, rng) for i in range(1, count + 1)]


# ---------------------------------------------------------------------------------------------
# Damage

class Layout:
    """Where things are in a message: line ranges of the header block, of each part's header
    block and of each part's content, found from the boundaries the message declares."""

    def __init__(self, raw):
        self.lines = raw.splitlines(keepends=True)
        self.header_end = next((i for i, line in enumerate(self.lines)
                                if line in (b"\n", b"\r\n")), len(self.lines))
        text = raw.decode("latin-1")
        boundaries = set()
        for m in re.finditer(r'boundary\s*=\s*(?:"([^"]*)"|([^\s;]+))', text, re.I):
            boundaries.add((m.group(1) if m.group(1) is not None else m.group(2)).encode("latin-1"))
        self.openings, self.closings, self.parts = [], [], []
        i = self.header_end + 1
        while i < len(self.lines):
            stripped = self.lines[i].rstrip(b"\r\n")
            if any(stripped == b"--" + b + b"--" for b in boundaries):
                self.closings.append(i)
            elif any(stripped == b"--" + b for b in boundaries):
                self.openings.append(i)
                start = i + 1
                end = start
                while end < len(self.lines) and self.lines[end] not in (b"\n", b"\r\n"):
                    end += 1
                content_end = end + 1
                while (content_end < len(self.lines)
                       and not self.lines[content_end].startswith(b"--")):
                    content_end += 1
                headers = b"".join(self.lines[start:end]).decode("latin-1")
                self.parts.append((start, end, end + 1, content_end, headers))
            i += 1

    def base64_parts(self, text):
        """(content start, content end) of base64 parts that are text (True) or not."""
        out = []
        for _, _, start, end, headers in self.parts:
            if not re.search(r"content-transfer-encoding:\s*base64", headers, re.I):
                continue
            is_text = bool(re.search(r"content-type:\s*text/", headers, re.I)) and not re.search(
                r"attachment|name\*?=", headers, re.I)
            if is_text == text and end - start >= 2:
                out.append((start, end))
        return out

    def join(self, lines=None):
        return b"".join(self.lines if lines is None else lines)


def _cut_in_line(lines, index):
    """The message up to the middle of line `index`."""
    line = lines[index].rstrip(b"\r\n")
    return b"".join(lines[:index]) + line[:max(1, len(line) // 2)]


def _insert_in_line(line, data):
    body = line.rstrip(b"\r\n")
    middle = len(body) // 2
    return body[:middle] + data + body[middle:] + line[len(body):]


def damage(kind, raw):
    """The damaged copy of a message, or None when the damage does not apply to it."""
    layout = Layout(raw)
    lines = list(layout.lines)
    header_end = layout.header_end
    nl = b"\r\n" if raw.find(b"\r\n") >= 0 else b"\n"

    if kind == "cut_in_header":
        if header_end < 2:
            return None
        return _cut_in_line(lines, header_end // 2)
    if kind == "cut_in_part_header":
        part = next((p for p in layout.parts if p[1] > p[0]), None)
        return None if part is None else _cut_in_line(lines, part[0])
    if kind == "cut_in_body":
        if len(lines) - header_end < 4:
            return None
        return _cut_in_line(lines, header_end + 1 + (len(lines) - header_end - 1) * 3 // 5)
    if kind in ("cut_in_base64_text", "cut_in_base64_attachment"):
        parts = layout.base64_parts(kind.endswith("text"))
        if not parts:
            return None
        start, end = parts[0]
        return _cut_in_line(lines, (start + end) // 2)
    if kind in ("8bit_in_base64_text", "nul_in_base64_text", "8bit_in_base64_attachment",
                "nul_in_base64_attachment"):
        parts = layout.base64_parts("text" in kind)
        if not parts:
            return None
        start, end = parts[0]
        stray = b"\xe9" if kind.startswith("8bit") else b"\x00"
        for i in range(start, end - 1, max(1, (end - start) // 3)):
            lines[i] = _insert_in_line(lines[i], stray)
        return layout.join(lines)
    if kind == "bad_q_hex_subject":
        return _replace_header(lines, header_end, b"Subject",
                               b"Subject: =?iso-8859-1?Q?Caf=ZZ_au_lait?= and =?utf-8?Q?more?=", nl)
    if kind == "bad_q_hex_from":
        return _replace_header(lines, header_end, b"From",
                               b"From: =?iso-8859-1?Q?Jos=ZZ_Mar=EDa?= <jose@example.org>", nl)
    if kind == "latin1_raw_header":
        # Old mail programs wrote 8-bit header text raw in the sender's charset.
        lines = list(lines)
        replaced = _replace_header(lines, header_end, b"Subject",
                                   b"Subject: Caf\xe9 cr\xe8me br\xfbl\xe9e", nl)
        layout = Layout(replaced)
        return _replace_header(list(layout.lines), layout.header_end, b"From",
                               b"From: Jos\xe9 Mar\xeda <jose@example.org>", nl)
    if kind == "at_after_angle":
        return _replace_header(lines, header_end, b"To",
                               b"To: Ann Berg <ann@example.org> stray@example.net,"
                               + nl + b" Bob Costa <bob@example.org>", nl)
    if kind == "long_header_line":
        long_value = b" ".join(b"token%05d" % i for i in range(1700))
        return layout.join(lines[:1] + [b"X-Long: " + long_value + nl] + lines[1:])
    if kind == "long_body_line":
        if header_end >= len(lines):
            return None
        long_line = b" ".join(b"word%05d" % i for i in range(2000))
        target = layout.parts[0][2] if layout.parts else header_end + 1
        if target > len(lines):
            return None
        return layout.join(lines[:target] + [long_line + nl, b"after the long line" + nl]
                           + lines[target:])
    if kind == "no_closing_boundary":
        if not layout.closings:
            return None
        del lines[layout.closings[-1]]
        return layout.join(lines)
    if kind == "no_inner_closing_boundary":
        if len(layout.closings) < 2:
            return None
        del lines[layout.closings[0]]
        return layout.join(lines)
    if kind == "dup_opening_boundary":
        if not layout.openings:
            return None
        first = layout.openings[0]
        return layout.join(lines[:first + 1] + [lines[first]] + lines[first + 1:])
    if kind == "boundary_trailing_blank":
        if not layout.openings:
            return None
        for i in layout.openings:
            lines[i] = lines[i].rstrip(b"\r\n") + b" " + nl
        return layout.join(lines)
    if kind == "boundary_other_case":
        if not layout.openings or lines[layout.openings[0]].upper() == lines[layout.openings[0]]:
            return None
        for i in layout.openings[1:2] or layout.openings[:1]:
            lines[i] = lines[i].upper() if lines[i].lower() == lines[i] else lines[i].swapcase()
        return layout.join(lines)
    if kind == "part_without_content_type":
        for start, end, _, _, _ in layout.parts:
            for i in range(start, end):
                if lines[i].lower().startswith(b"content-type:"):
                    j = i + 1
                    while j < end and lines[j][:1] in (b" ", b"\t"):
                        j += 1
                    return layout.join(lines[:i] + lines[j:])
        return None
    if kind == "fake_binhex":
        if not layout.closings:
            return None
        last = layout.closings[-1]
        boundary = lines[last].rstrip(b"\r\n")[:-2]
        part = [boundary + nl,
                b"Content-Type: application/mac-binhex40; name=\"tools.hqx\"" + nl, nl,
                b"(This file must be converted with BinHex 4.0)" + nl,
                b"this is not binhex at all" + nl]
        return layout.join(lines[:last] + part + lines[last:])
    if kind == "cr_only":
        return raw.replace(b"\r\n", b"\n").replace(b"\n", b"\r")
    if kind == "mixed_line_ends":
        out = []
        for i, line in enumerate(lines):
            body = line.rstrip(b"\r\n")
            out.append(body + (b"\r\n", b"\n", b"\r")[i % 3] if body != line else line)
        return b"".join(out)
    if kind == "headers_only":
        if header_end >= len(lines):
            return None
        return layout.join(lines[:header_end])
    if kind == "nul_in_text":
        target = layout.parts[0][2] if layout.parts else header_end + 1
        if target >= len(lines) or len(lines[target].strip()) < 2:
            return None
        lines[target] = _insert_in_line(lines[target], b"\x00")
        return layout.join(lines)
    if kind == "garbage_header_line":
        if header_end < 3:
            return None
        middle = header_end // 2
        return layout.join(lines[:middle] + [b"this line is not a header" + nl] + lines[middle:])
    if kind == "base64_without_padding":
        parts = layout.base64_parts(True) + layout.base64_parts(False)
        for start, end in parts:
            last = lines[end - 1].rstrip(b"\r\n")
            if last.endswith(b"="):
                lines[end - 1] = last.rstrip(b"=") + nl
                return layout.join(lines)
        return None
    if kind == "qp_cut_after_soft_break":
        for start, end, cstart, cend, headers in layout.parts:
            if re.search(r"quoted-printable", headers, re.I):
                for i in range(cstart, cend):
                    if lines[i].rstrip(b"\r\n").endswith(b"="):
                        return b"".join(lines[:i + 1]).rstrip(b"\r\n")
        return None
    raise ValueError(kind)


def _replace_header(lines, header_end, name, new_line, nl):
    """The header block with the first `name` field (and its continuations) replaced, or the
    new field put first when the message has none."""
    prefix = name.lower() + b":"
    for i in range(header_end):
        if lines[i].lower().startswith(prefix):
            j = i + 1
            while j < header_end and lines[j][:1] in (b" ", b"\t"):
                j += 1
            return b"".join(lines[:i] + [new_line + nl] + lines[j:])
    return b"".join([new_line + nl] + lines)


DAMAGE_KINDS = [
    "cut_in_header", "cut_in_part_header", "cut_in_body", "cut_in_base64_text",
    "cut_in_base64_attachment", "8bit_in_base64_text", "nul_in_base64_text",
    "8bit_in_base64_attachment", "nul_in_base64_attachment", "bad_q_hex_subject",
    "bad_q_hex_from", "latin1_raw_header", "at_after_angle", "long_header_line", "long_body_line",
    "no_closing_boundary", "no_inner_closing_boundary", "dup_opening_boundary",
    "boundary_trailing_blank", "boundary_other_case", "part_without_content_type",
    "fake_binhex", "cr_only", "mixed_line_ends", "headers_only", "nul_in_text",
    "garbage_header_line", "base64_without_padding", "qp_cut_after_soft_break",
]


def damaged_messages(sources, per_kind=8, seed=4711):
    """Damaged copies: for each kind, up to `per_kind` sources it applies to, chosen with a
    fixed seed. `sources` is a list of (name, bytes)."""
    rng = random.Random(seed)
    out = []
    for kind in DAMAGE_KINDS:
        applicable = []
        for name, raw in sources:
            damaged = damage(kind, raw)
            if damaged is not None and damaged != raw:
                applicable.append((name, damaged))
        for name, damaged in sorted(rng.sample(applicable, min(per_kind, len(applicable)))):
            out.append((kind, name, damaged))
    return out


def build():
    """Every item of the corpus, in delivery order."""
    items = []
    python = python_messages()
    for name, raw in python:
        items.append(Item(f"python:{name}", "python", "", raw))
    generated = generated_messages()
    generated_named = [(f"g{i:03d}", raw) for i, (_, raw) in enumerate(generated, 1)]
    # Python's messages hold few encoded parts, so some generated ones are damaged as well.
    sources = python + generated_named[:60]
    for kind, name, raw in damaged_messages(sources):
        items.append(Item(f"damaged:{kind}<{name}>", "damaged", kind, raw))
    for (name, raw), (shape, _) in zip(generated_named, generated):
        items.append(Item(f"generated:{name}", "generated", shape, raw))
    return items
