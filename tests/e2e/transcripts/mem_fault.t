# A fill that runs past the end of the AHB RAM reaches an address where
# nothing answers: the board stops with a fault (exit status 3).
#! sim: --no-card
#! exit: 3
>mf 0x2007C000 0 0x9000

