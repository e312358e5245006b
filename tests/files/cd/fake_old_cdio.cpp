// A stand-in for a CD library older than the binding accepts: it reports libcdio 1.0.
extern "C" {
__attribute__((visibility("default"))) extern const unsigned int libcdio_version_num;
const unsigned int libcdio_version_num = 10000;
}
