# --card-size that cannot be read: exit status 2, no image created.
#! sim: --card {card} --card-size 12Q
#! exit: 2
#! after: test ! -e {card}
