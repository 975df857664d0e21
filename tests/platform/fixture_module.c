/* A tiny loadable module for the module tests. */

int brisel_fixture_add(int a, int b) { return a + b; }

int brisel_fixture_calls = 0;

int brisel_fixture_count(void) { return ++brisel_fixture_calls; }
