# The end-to-end benchmark of postrake (bench/export_bench.sh): its lower bound, the export's
# IMAP conversation with the message bytes read and dropped. Built only on request.
add_executable(export_fetch_loop EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/export_fetch_loop.cpp)
