# A panel picture that cannot be written later stops the start: exit status 2,
# no console, nothing created.
#! sim: --no-card --lcd {tmp}/missing/panel.png
#! exit: 2
#! from: start
#! after: test ! -e {tmp}/missing
