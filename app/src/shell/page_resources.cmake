# Writes the resource list of the page: every file below FOLDER, under the prefix the scheme
# handler serves. Run at build time, so files added to the folder need no CMake edit.
#   cmake -DFOLDER=<dir> -DOUTPUT=<file.gresource.xml> -P page_resources.cmake
file(GLOB_RECURSE files RELATIVE ${FOLDER} LIST_DIRECTORIES false ${FOLDER}/*)
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n")
string(APPEND xml "  <gresource prefix=\"/local/lumbra/app/page\">\n")
foreach(f IN LISTS files)
  string(REPLACE "&" "&amp;" f "${f}")
  string(REPLACE "<" "&lt;" f "${f}")
  string(REPLACE ">" "&gt;" f "${f}")
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
# Rewritten only when it changes, so an unchanged folder rebuilds nothing.
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${xml}" @ONLY)
