# "t" with six numbers sets the clock and shows it read back; with five it
# sets and shows nothing. A field written with a leading zero is octal, so
# "08" fails at the 8, gives 0, and the numbers after it move up one field.
# The time is also drawn at the top of the display.
#! sim: --no-card --rtc-set "2013-05-17 08:05:06" --lcd {tmp}/lcd.png
#! after: test -s {tmp}/lcd.png
>t 2013 5 17 8 5 9
2013/5/17 08:05:09
>t
2013/5/17 08:05:09
>t 2012 2 29 23 59 59
2012/2/29 23:59:59
>t 2013 5 17 8 5
>t
2012/2/29 23:59:59
>t 2013 08 17 8 5 9
2013/0/8 17:08:05
>t 2013 0x0A 010 0b11 0 0
2013/10/8 03:00:00
>
