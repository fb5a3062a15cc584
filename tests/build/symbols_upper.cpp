// The layer above: it may use the lower one.
int lowerValue(int x);

int upperValue() { return 1; }

int twice(int x) { return 2 * lowerValue(x); }
