# A card image that does not exist, without --card-size to create it: exit status 2,
# nothing created.
#! sim: --card {card}
#! exit: 2
#! after: test ! -e {card}
