# "t" alone, or with a year that is not a number, shows the clock: month and
# day without leading zeros, the time with two digits a field. Bring-up takes
# three seconds of the clock before the prompt.
#! sim: --no-card --rtc-set "2013-05-17 08:05:06"
>t
2013/5/17 08:05:09
>t x
2013/5/17 08:05:09
>t -
2013/5/17 08:05:09
>
