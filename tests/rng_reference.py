"""The seeded generators in pure Python, from their published definitions:
SplitMix64, and Xoshiro256++ whose four state words are the first four
SplitMix64 outputs of the seed. Python integers masked to 64 bits, so that
the native draws can be compared bit for bit. Each oracle of the tests
draws through this one rendering."""

import struct

MASK = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15


def splitmix64_mix(z):
    """The SplitMix64 finaliser."""
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


def splitmix64_outputs(seed, count):
    return [splitmix64_mix((seed + k * GOLDEN) & MASK) for k in range(1, count + 1)]


def _rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK


class Xoshiro256pp:
    def __init__(self, seed):
        # Four consecutive SplitMix64 outputs are never all zero.
        self.s = splitmix64_outputs(seed & MASK, 4)

    def next_u64(self):
        s = self.s
        result = (_rotl((s[0] + s[3]) & MASK, 23) + s[0]) & MASK
        t = (s[1] << 17) & MASK
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = _rotl(s[3], 45)
        return result

    def uniform53(self):
        """u in [0, 1) from the top 53 bits of one output."""
        return (self.next_u64() >> 11) * 2.0**-53

    def uniform52(self):
        """u in [0, 1): the top 52 bits of one output as the mantissa of a
        double in [1, 2), minus 1."""
        bits = (self.next_u64() >> 12) | 0x3FF0000000000000
        return struct.unpack("<d", struct.pack("<Q", bits))[0] - 1.0

    def index(self, k):
        """An index in [0, k) without bias: the high word of the 128-bit
        product, rejecting low words above the aligned zone."""
        zone = ((k << (64 - k.bit_length())) & MASK) - 1
        while True:
            product = self.next_u64() * k
            if product & MASK <= zone:
                return product >> 64
