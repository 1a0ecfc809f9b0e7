// Integer types shared by the disk interface and the FAT kit.
#ifndef INTEGER_H
#define INTEGER_H

#include <stdint.h>

typedef int32_t  INT;
typedef uint32_t UINT;
typedef int8_t   CHAR;
typedef uint8_t  UCHAR;
typedef uint8_t  BYTE;
typedef int16_t  SHORT;
typedef uint16_t USHORT;
typedef uint16_t WORD;
typedef uint16_t WCHAR;
typedef int32_t  LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;

#endif
