# A card image that is not a whole number of 512-byte sectors: a message, exit status 2,
# the image untouched.
#! run: head -c 1000 /dev/zero > {card}
#! sim: --card {card}
#! exit: 2
#! after: test "$(stat -c %s {card})" = 1000 && cmp -s -n 1000 {card} /dev/zero
