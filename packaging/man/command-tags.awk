# help2man shows vemo-admin's commands as pairs of indented paragraphs (the command line,
# then what it does). This turns each pair into a tagged paragraph with the command in
# bold, as manual pages list commands.
/^\.SS "Commands:"/ { print; commands = 1; next }
commands && /^\.(PP|SH|SS)/ { flush(); commands = 0 }
commands && $0 == ".IP" {
  if (inTag) { flush(); inTag = 0 } else { inTag = 1 }
  next
}
commands && inTag { tag = tag == "" ? $0 : tag " " $0; next }
{ print }
END { flush() }
function flush() {
  if (tag != "") {
    print ".TP"
    print "\\fB" tag "\\fR"
    tag = ""
  }
}
