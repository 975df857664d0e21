/* A small plug-in module for the environment tests: an entry table whose
   attach and detach entries count their calls and keep the handle they were
   given, and one plain export. */

#include <stddef.h>

static int attach_calls;
static int detach_calls;
static void* last_handle;

static void Attach(void* handle) {
  ++attach_calls;
  last_handle = handle;
}

static void Detach(void* handle) {
  ++detach_calls;
  last_handle = handle;
}

static void* Create(void* handle, const unsigned short* name);
static void* entry_table[4] = {NULL, (void*)Attach, (void*)Detach, (void*)Create};

__attribute__((visibility("default"))) void* const* EVS_PLUGIN_ENTRYPOINT(void) { return entry_table; }

__attribute__((visibility("default"))) int fixture_attach_calls(void) { return attach_calls; }
__attribute__((visibility("default"))) int fixture_detach_calls(void) { return detach_calls; }
__attribute__((visibility("default"))) void* fixture_last_handle(void) { return last_handle; }

/* Called from scripts by name. */
__attribute__((visibility("default"))) int MulPlugIn(int a, int b) { return a * b; }

/* Entry 3: objects of the class "Gadget", which the test hands over first.
   The object's table is preceded by the object pointer. */
static void* gadget_record[2];

__attribute__((visibility("default"))) void fixture_set_gadget(void* object) { gadget_record[0] = object; }

static void* Create(void* handle, const unsigned short* name) {
  static const unsigned short gadget[] = {'G', 'a', 'd', 'g', 'e', 't', 0};
  int k = 0;
  (void)handle;
  while (gadget[k] != 0 && name[k] == gadget[k]) ++k;
  if (gadget[k] != 0 || name[k] != 0 || gadget_record[0] == NULL) return NULL;
  return &gadget_record[1];
}
