/* The ALSA sequencer calls Qtractor makes, for machines without /dev/snd/seq
   (containers): scripts/qtractor-check.sh preloads this so that Qtractor's
   engine starts. Every call on a sequencer handle succeeds and no event ever
   arrives. */
#include <poll.h>
#include <unistd.h>
#include <errno.h>
/* The handle and event types stay incomplete: no call here reads through their pointers. */
typedef struct snd_seq snd_seq_t;
typedef struct snd_seq_event snd_seq_event_t;
/* Every open returns the address of this byte, so all handles compare equal. */
static char fake;
/* The read end is given out as the sequencer's poll descriptor; nothing writes to the other end,
   so a poll on it never reports input. */
static int fds[2] = {-1, -1};
/* Port numbers count up from 0 over all opens, and deleting a port never gives its number back. */
static int nextPort;
/* Creates the pipe on the first open only and keeps it across closes; when pipe fails the call
   returns -1 with *h already set. */
int snd_seq_open(snd_seq_t **h, const char *n, int s, int m) { (void)n; (void)s; (void)m; *h = (snd_seq_t *)&fake; if (fds[0] < 0 && pipe(fds) != 0) return -1; return 0; }
int snd_seq_close(snd_seq_t *h) { (void)h; return 0; }
int snd_seq_client_id(snd_seq_t *h) { (void)h; return 128; }
int snd_seq_set_client_name(snd_seq_t *h, const char *n) { (void)h; (void)n; return 0; }
int snd_seq_alloc_queue(snd_seq_t *h) { (void)h; return 0; }
int snd_seq_free_queue(snd_seq_t *h, int q) { (void)h; (void)q; return 0; }
int snd_seq_create_simple_port(snd_seq_t *h, const char *n, unsigned c, unsigned t) { (void)h; (void)n; (void)c; (void)t; return nextPort++; }
int snd_seq_delete_simple_port(snd_seq_t *h, int p) { (void)h; (void)p; return 0; }
int snd_seq_drain_output(snd_seq_t *h) { (void)h; return 0; }
int snd_seq_drop_input(snd_seq_t *h) { (void)h; return 0; }
int snd_seq_drop_output(snd_seq_t *h) { (void)h; return 0; }
/* Nothing to read: clears *ev and returns -EAGAIN, the nonblocking no-data result. */
int snd_seq_event_input(snd_seq_t *h, snd_seq_event_t **ev) { (void)h; *ev = 0; return -EAGAIN; }
int snd_seq_event_input_pending(snd_seq_t *h, int f) { (void)h; (void)f; return 0; }
int snd_seq_event_output(snd_seq_t *h, snd_seq_event_t *ev) { (void)h; (void)ev; return 0; }
int snd_seq_event_output_direct(snd_seq_t *h, snd_seq_event_t *ev) { (void)h; (void)ev; return 0; }
/* Every client and port lookup fails with -ENOENT, so no other client or port is found. */
int snd_seq_get_any_client_info(snd_seq_t *h, int c, void *i) { (void)h; (void)c; (void)i; return -ENOENT; }
int snd_seq_get_any_port_info(snd_seq_t *h, int c, int p, void *i) { (void)h; (void)c; (void)p; (void)i; return -ENOENT; }
int snd_seq_get_port_info(snd_seq_t *h, int p, void *i) { (void)h; (void)p; (void)i; return 0; }
int snd_seq_set_port_info(snd_seq_t *h, int p, void *i) { (void)h; (void)p; (void)i; return 0; }
int snd_seq_get_queue_status(snd_seq_t *h, int q, void *s) { (void)h; (void)q; (void)s; return 0; }
int snd_seq_get_queue_tempo(snd_seq_t *h, int q, void *t) { (void)h; (void)q; (void)t; return 0; }
int snd_seq_set_queue_tempo(snd_seq_t *h, int q, void *t) { (void)h; (void)q; (void)t; return 0; }
int snd_seq_set_queue_timer(snd_seq_t *h, int q, void *t) { (void)h; (void)q; (void)t; return 0; }
int snd_seq_control_queue(snd_seq_t *h, int q, int t, int v, snd_seq_event_t *e) { (void)h; (void)q; (void)t; (void)v; (void)e; return 0; }
int snd_seq_poll_descriptors_count(snd_seq_t *h, short e) { (void)h; (void)e; return 1; }
/* Fills the one descriptor that the count call promised, echoing the requested events; a buffer of
   zero entries gets none. */
int snd_seq_poll_descriptors(snd_seq_t *h, struct pollfd *p, unsigned n, short e) { (void)h; if (n < 1) return 0; p->fd = fds[0]; p->events = e; p->revents = 0; return 1; }
/* Enumeration ends at once: the first next-client or next-port query already reports none. */
int snd_seq_query_next_client(snd_seq_t *h, void *i) { (void)h; (void)i; return -ENOENT; }
int snd_seq_query_next_port(snd_seq_t *h, void *i) { (void)h; (void)i; return -ENOENT; }
int snd_seq_query_port_subscribers(snd_seq_t *h, void *s) { (void)h; (void)s; return -ENOENT; }
int snd_seq_remove_events(snd_seq_t *h, void *r) { (void)h; (void)r; return 0; }
int snd_seq_subscribe_port(snd_seq_t *h, void *s) { (void)h; (void)s; return 0; }
int snd_seq_unsubscribe_port(snd_seq_t *h, void *s) { (void)h; (void)s; return 0; }
