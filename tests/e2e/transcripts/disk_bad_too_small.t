# An image too small for its kind (an SDHC card holds at least 512 KiB): exit status 2,
# the image untouched.
#! run: truncate -s 256K {card}
#! sim: --card {card} --card-type sdhc
#! exit: 2
#! after: test "$(stat -c %s {card})" = 262144
