/* Bit masks of one bit per voxel or pixel in 32-bit words, least significant
 * bit first. Plain C that an OpenCL C compiler accepts. */
#ifndef BITOPS_H
#define BITOPS_H

#define HX_BIT_WORD(i) ((i) >> 5)
#define HX_BIT_MASK(i) (1u << ((i) & 31))
#define HX_TEST_BIT(words, i) (((words)[HX_BIT_WORD(i)] & HX_BIT_MASK(i)) != 0u)
#define HX_SET_BIT(words, i) ((words)[HX_BIT_WORD(i)] |= HX_BIT_MASK(i))
#define HX_CLEAR_BIT(words, i) ((words)[HX_BIT_WORD(i)] &= ~HX_BIT_MASK(i))

/* 32-bit words that hold n bits. */
#define HX_WORDS_FOR_BITS(n) (((n) + 31) >> 5)

#endif /* BITOPS_H */
