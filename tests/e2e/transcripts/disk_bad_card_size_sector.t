# --card-size that is no whole number of 512-byte sectors: exit status 2, no image created.
#! sim: --card {card} --card-size 1000
#! exit: 2
#! after: test ! -e {card}
