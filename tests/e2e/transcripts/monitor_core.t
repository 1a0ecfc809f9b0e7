# Empty lines, a leading blank, upper-case words and unknown letters do nothing.
#! sim: --no-card
>
> ?
>DI 0
>d
>b
>f
>m
>dx
>bq
>fy
>mz
>x
>
