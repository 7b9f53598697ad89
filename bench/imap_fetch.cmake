# Fetching a 1,000-message mailbox from a local Dovecot with ImapClient, next to the same
# loop in Python's imaplib (fetch only, and fetch plus parsing with the email package).
vellumora_benchmark(NAME bench_imap_fetch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_imap_fetch.cpp
  LIBS vellumora_imap vellumora_test_dovecot)
if(TARGET bench_imap_fetch)
  target_compile_definitions(bench_imap_fetch PRIVATE
    VELLUMORA_IMAPLIB_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/imap_fetch_imaplib.py")
endif()
