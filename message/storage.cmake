# Attachment storage: the content files of attachment parts and the private temporary-file
# naming the fetch shares. Part of the model library, since every AttachmentFile needs it.
target_sources(vellumora_message_model PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/temp_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/attachment_file.cpp
)

vellumora_test(NAME attachment_storage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/attachment_storage_test.cpp
  LIBS vellumora_message_model)
