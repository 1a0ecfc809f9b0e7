# An image too large for a byte-addressed card (at most 2 GiB): exit status 2.
#! run: truncate -s 3G {card}
#! sim: --card {card} --card-type sdsc
#! exit: 2
#! after: test "$(stat -c %s {card})" = 3221225472
