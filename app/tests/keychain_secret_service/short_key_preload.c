// Preloaded into a test process: the first Diffie-Hellman key pair that libsecret makes for a
// session gets a public key whose top byte is zero, as about one key in 256 has. libsecret sends
// it without that byte, 127 bytes long, and kwalletd refuses it. The pair stays a valid one: its
// private exponent is stepped until the public key is that short.
//
// libsecret makes a pair with gcry_mpi_powm(pub, 2, priv, prime); it uses no other base. Each
// pair made is logged to $VANTREL_SHORT_KEY_LOG as the public key's length in bytes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gcrypt.h>
#include <stdio.h>
#include <stdlib.h>

typedef void (*powm_fn)(gcry_mpi_t, const gcry_mpi_t, const gcry_mpi_t, const gcry_mpi_t);

static int made;

static void log_key(gcry_mpi_t pub) {
  const char* path = getenv("VANTREL_SHORT_KEY_LOG");
  if (path == NULL)
    return;
  FILE* out = fopen(path, "a");
  if (out == NULL)
    return;
  fprintf(out, "%u\n", (gcry_mpi_get_nbits(pub) + 7) / 8);
  fclose(out);
}

void gcry_mpi_powm(gcry_mpi_t w, const gcry_mpi_t b, const gcry_mpi_t e, const gcry_mpi_t m) {
  static powm_fn real;
  if (real == NULL)
    real = (powm_fn)dlsym(RTLD_NEXT, "gcry_mpi_powm");
  real(w, b, e, m);
  if (gcry_mpi_cmp_ui(b, 2) != 0)
    return;
  if (made++ == 0) {
    const unsigned short_bits = gcry_mpi_get_nbits(m) - 8;
    while (gcry_mpi_get_nbits(w) > short_bits) {
      gcry_mpi_add_ui(e, e, 1);
      real(w, b, e, m);
    }
  }
  log_key(w);
}
