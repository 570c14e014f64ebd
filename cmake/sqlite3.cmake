# SQLite for the archive, as one target, quillet_sqlite3, on every platform:
#  - Linux: Debian's library (libsqlite3-dev);
#  - the Windows cross build: SQLite's amalgamation compiled here, from the
#    folder scripts/fetch_sqlite.sh fills (QUILLET_SQLITE_AMALGAMATION, which
#    ./test --windows sets to build/windows/sqlite/amalgamation).
# Without either the target does not exist, and what needs it is not built.
set(QUILLET_SQLITE_AMALGAMATION "" CACHE PATH
    "Folder with SQLite's sqlite3.c and sqlite3.h, compiled into quillet_sqlite3 (cross builds)")

if(QUILLET_SQLITE_AMALGAMATION)
  if(NOT EXISTS ${QUILLET_SQLITE_AMALGAMATION}/sqlite3.c OR NOT EXISTS ${QUILLET_SQLITE_AMALGAMATION}/sqlite3.h)
    message(FATAL_ERROR "No sqlite3.c and sqlite3.h in ${QUILLET_SQLITE_AMALGAMATION} "
                        "(scripts/fetch_sqlite.sh DEST makes them in DEST/amalgamation)")
  endif()
  enable_language(C)
  add_library(quillet_sqlite3 STATIC ${QUILLET_SQLITE_AMALGAMATION}/sqlite3.c)
  target_include_directories(quillet_sqlite3 SYSTEM PUBLIC ${QUILLET_SQLITE_AMALGAMATION})
  # Serialized threading (the default), no loadable extensions, double
  # quotes only for identifiers, as recent SQLite recommends, and the
  # full-text module the archive's search index is made with (Debian's
  # library has it too).
  target_compile_definitions(quillet_sqlite3 PRIVATE
    SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0 SQLITE_DEFAULT_FOREIGN_KEYS=1
    SQLITE_ENABLE_FTS5)
  # SQLite's own code: its warnings are not ours to fix. -O1 keeps the cross
  # build quick; the tests under Wine do not need it faster.
  target_compile_options(quillet_sqlite3 PRIVATE -w -O1)
  if(NOT WIN32)
    target_link_libraries(quillet_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
  endif()
elseif(NOT CMAKE_CROSSCOMPILING)
  find_package(SQLite3)
  if(SQLite3_FOUND)
    add_library(quillet_sqlite3 INTERFACE)
    target_link_libraries(quillet_sqlite3 INTERFACE SQLite::SQLite3)
  endif()
endif()
