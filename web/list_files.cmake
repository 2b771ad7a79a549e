# list_files.cmake: writes DIR/files.txt, the demo's files relative to DIR, one
# a line, which the page's loader fetches into the emulator's file system.
file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*)
list(REMOVE_ITEM files files.txt)
list(SORT files)
string(REPLACE ";" "\n" text "${files}")
file(WRITE ${DIR}/files.txt "${text}\n")
