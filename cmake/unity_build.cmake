# The sanitizer builds are unity builds (./test --sanitize sets
# CMAKE_UNITY_BUILD): a target's files are compiled in batches of eight, one
# file including the others, so the headers they share are read once a batch.
# Two files of one target that define the same name in an anonymous
# namespace, or as static, cannot share a batch: the files named here are
# compiled on their own. A new clash shows in ./test --sanitize as a
# redefinition of a name in two files of one folder; name one of them here,
# or give the name one home that both include. Every other build compiles
# file by file.
set(quillet_unity_alone
  archive/heads.cpp archive/side_file.cpp  # kIdentity, as verify.cpp has it
  archive/downloads.cpp                    # kSetChain, as ledger_store.cpp has it
  central/checkpoints.cpp                  # kDetailsOf, as central_details.cpp has it
  archive/log_store.cpp                    # g++: LogWalk's state holds types of its anonymous namespace
  crypto/sha256_stream_posix.cpp           # HashUnavailable, as sha256_posix.cpp has it; OpenSSL's
                                           # deprecated calls allowed before its headers are read
  cli/command_line.cpp cli/help_text.cpp   # OptionText, Reader, as usage_line.cpp has them
  export/workbook_stream.cpp               # g++: its class holds a type of its anonymous namespace
  app/statistics_window/statistics_report.cpp  # g++: the same, its painter's page flow
  fileio/output_file.cpp                   # kBufferSize, as atomic_file.cpp has it
  print/receipt_report.cpp                 # the font sizes, as record_report.cpp has them
  tests/cli/man_page_test.cpp              # OptionText, as command_table_test.cpp has it
  tests/central/central_statistics_test.cpp  # As, as central_evidence_test.cpp has it
  tests/export/save_readonly_posix_test.cpp  # kOld, as save_test.cpp has it
  tests/archive/archive_quality_test.cpp     # Day, as archive_ledger_test.cpp has it
)
foreach(file IN LISTS quillet_unity_alone)
  cmake_path(GET file PARENT_PATH folder)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/${file} DIRECTORY ${CMAKE_SOURCE_DIR}/${folder}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
