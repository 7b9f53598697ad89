"""The benchmark's reference loop: fetch every message of a mailbox with Python's imaplib.

Usage: imap_fetch_imaplib.py HOST PORT USER PASSWORD COUNT MODE
MODE "fetch" only fetches; "parse" also parses each message with the email package and
decodes every part, as a mail reader would. Prints the seconds the loop took.
"""
import email
import imaplib
import sys
import time


def main():
    host, port, user, password, count, mode = sys.argv[1:7]
    count = int(count)
    conn = imaplib.IMAP4(host, int(port))
    conn.login(user, password)
    conn.select("inbox")
    start = time.perf_counter()
    for i in range(1, count + 1):
        status, data = conn.fetch(str(i), "(RFC822 FLAGS)")
        if status != "OK":
            raise SystemExit("fetch %d: %s" % (i, status))
        if mode == "parse":
            raw = next(part[1] for part in data if isinstance(part, tuple))
            msg = email.message_from_bytes(raw)
            for part in msg.walk():
                if not part.is_multipart():
                    part.get_payload(decode=True)
    elapsed = time.perf_counter() - start
    conn.logout()
    print("%.6f" % elapsed)


if __name__ == "__main__":
    main()
