# An empty socket: "di" answers no disk and not initialised (rc=3), reads are not ready.
#! sim: --no-card
>di 0
rc=3
>dd 0 0
rc=3
>ds 0
>