// Start-up of the framework: version, options and the order things are set up in.
#include <mediaweft/mediaweft.h>

G_DEFINE_QUARK(mwf-core-error-quark, mwf_core_error)

gchar *mwf_version_string(void) {
  return g_strdup_printf("Mediaweft %d.%d.%d", MWF_VERSION_MAJOR, MWF_VERSION_MINOR,
                         MWF_VERSION_MICRO);
}

void mwf_version(guint *major, guint *minor, guint *micro, guint *nano) {
  if (major)
    *major = MWF_VERSION_MAJOR;
  if (minor)
    *minor = MWF_VERSION_MINOR;
  if (micro)
    *micro = MWF_VERSION_MICRO;
  if (nano)
    *nano = MWF_VERSION_NANO;
}
