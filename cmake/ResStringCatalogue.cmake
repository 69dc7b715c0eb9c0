# cmake -DOUT=file -DSOURCES=a;b;... -P ResStringCatalogue.cmake
# Writes every rs("...") literal of the sources as a C++ array initialiser, so a translation
# template lists the message texts that are never shown while it is written. Only literals
# directly inside rs( ) are found; they are copied as written (escapes intact).
set(body "")
foreach(src IN LISTS SOURCES)
  file(READ "${src}" text)
  # List separators and brackets inside texts must not split or join the list of matches.
  string(REPLACE ";" "@SEMI@" text "${text}")
  string(REPLACE "[" "@LB@" text "${text}")
  string(REPLACE "]" "@RB@" text "${text}")
  string(REGEX MATCHALL "[^A-Za-z0-9_]rs\\((\"([^\"\\\\]|\\\\.)*\"[ \t\r\n]*)+\\)" found "${text}")
  foreach(m IN LISTS found)
    string(REGEX REPLACE "^.rs\\((.*)\\)$" "\\1" literal "${m}")
    string(REPLACE "@SEMI@" "\\073" literal "${literal}")
    string(REPLACE "@LB@" "[" literal "${literal}")
    string(REPLACE "@RB@" "]" literal "${literal}")
    string(APPEND body "    ${literal},\n")
  endforeach()
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from the sources' rs() texts; do not edit.\n${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
