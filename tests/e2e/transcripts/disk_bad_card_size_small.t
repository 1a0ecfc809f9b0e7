# --card-size too small for the kind (an SDHC card holds at least 512 KiB): exit status 2,
# no image created.
#! sim: --card {card} --card-size 100K
#! exit: 2
#! after: test ! -e {card}
