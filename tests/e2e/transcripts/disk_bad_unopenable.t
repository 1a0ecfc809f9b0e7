# A card image that cannot be opened (a folder): exit status 2, nothing changed.
#! run: mkdir {card}
#! sim: --card {card} --card-size 64M
#! exit: 2
#! after: test -d {card} && test -z "$(ls -A {card})"
