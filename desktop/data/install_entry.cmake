# Writes the desktop entry when the program is installed, as only then the prefix (given with
# --prefix) is known: its Exec names the installed program by its full path, quoted as the
# desktop entry format asks when the path holds other characters than these.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(program "${prefix}/${corvalen_bindir}/corvalen")
if(program MATCHES "^[A-Za-z0-9/._+-]+$")
  set(CORVALEN_EXEC "${program}")
else()
  # Within the quotes ", `, $ and \ take a backslash; then the format's string escape doubles
  # each backslash, and a % of the path is written %%.
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${program}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(CORVALEN_EXEC "\"${quoted}\"")
endif()
set(entry "$ENV{DESTDIR}${prefix}/${corvalen_datadir}/applications/com.corvalen.studio.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${corvalen_entry_template}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
