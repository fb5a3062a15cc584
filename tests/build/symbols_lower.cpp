// A lower layer that reaches into the one above it and prints: everything the symbol check must refuse.
#include <cstdio>
#include <cstdlib>
#include <iostream>

int upperValue();

int lowerValue(int x) {
  std::puts("lower");
  std::printf("%d\n", x);
  std::cout << x;
  if (x < 0) std::abort();
  return upperValue() + x;
}
