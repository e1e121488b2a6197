# Values of a desktop entry written in the entry format's own quoting, for the install
# step: a prefix may hold blanks, quotes or other characters the entry's syntax reserves.

# A value of type string: backslash, line breaks and tabs escaped.
function(desktop_entry_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# One argument of an Exec key: in double quotes, with the characters that stay special there
# ("`$\) escaped, "%" doubled (it starts a field code), then written as a string.
function(desktop_entry_exec_argument out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "`" "\\`" value "${value}")
  string(REPLACE "$" "\\$" value "${value}")
  string(REPLACE "%" "%%" value "${value}")
  desktop_entry_string(value "\"${value}\"")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
