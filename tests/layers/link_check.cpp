// The program of a layer's link check (CMakeLists.txt, layer_link_check): it does
// nothing; what counts is that the layer, linked whole with only the libraries it links,
// leaves no symbol undefined.
int main() { return 0; }
