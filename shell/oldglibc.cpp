// Binds the glibc functions whose default symbol version is newer than the
// code needs to their older, identical versions, so that the module loads on
// distributions with glibc 2.29 and later, not only on the build machine's.
// The references come from the statically linked C++ runtime as well as from
// our code, so the module is linked with -Wl,--wrap=NAME for each NAME here.

#include <pthread.h>
#include <semaphore.h>

extern "C" {

int u76_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
int u76_pthread_join(pthread_t, void **);
int u76_pthread_once(pthread_once_t *, void (*)());
int u76_pthread_key_create(pthread_key_t *, void (*)(void *));
int u76_pthread_mutex_trylock(pthread_mutex_t *);
int u76_sem_init(sem_t *, int, unsigned);
int u76_sem_destroy(sem_t *);
int u76_sem_wait(sem_t *);
int u76_sem_post(sem_t *);

// Since glibc 2.34 these live in libc under a new version; before, in libpthread.
__asm__(".symver u76_pthread_create, pthread_create@GLIBC_2.2.5");
__asm__(".symver u76_pthread_join, pthread_join@GLIBC_2.2.5");
__asm__(".symver u76_pthread_once, pthread_once@GLIBC_2.2.5");
__asm__(".symver u76_pthread_key_create, __pthread_key_create@GLIBC_2.2.5");
__asm__(".symver u76_pthread_mutex_trylock, pthread_mutex_trylock@GLIBC_2.2.5");
__asm__(".symver u76_sem_init, sem_init@GLIBC_2.2.5");
__asm__(".symver u76_sem_destroy, sem_destroy@GLIBC_2.2.5");
__asm__(".symver u76_sem_wait, sem_wait@GLIBC_2.2.5");
__asm__(".symver u76_sem_post, sem_post@GLIBC_2.2.5");

int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*run)(void *),
                          void *arg) {
  return u76_pthread_create(thread, attr, run, arg);
}
int __wrap_pthread_join(pthread_t thread, void **result) {
  return u76_pthread_join(thread, result);
}
int __wrap_pthread_once(pthread_once_t *once, void (*run)()) { return u76_pthread_once(once, run); }
int __wrap___pthread_key_create(pthread_key_t *key, void (*destroy)(void *)) {
  return u76_pthread_key_create(key, destroy);
}
int __wrap_pthread_mutex_trylock(pthread_mutex_t *m) { return u76_pthread_mutex_trylock(m); }
int __wrap_sem_init(sem_t *s, int shared, unsigned value) { return u76_sem_init(s, shared, value); }
int __wrap_sem_destroy(sem_t *s) { return u76_sem_destroy(s); }
int __wrap_sem_wait(sem_t *s) { return u76_sem_wait(s); }
int __wrap_sem_post(sem_t *s) { return u76_sem_post(s); }

// glibc 2.32's flag that lets the C++ runtime skip atomic operations while a
// process has one thread. A plug-in always runs among the host's threads, so
// it stays false: the runtime always takes the atomic path, which is correct.
char __wrap___libc_single_threaded = 0;

}  // extern "C"
