// Installation and configuration directories, and the library's version stamps.
// Directory answers are owned by the library and kept for the process; searches return
// new paths released with the release hook.
#pragma once

#include <cstdint>

// ---- Installation directories ----

/// The installation directory of type 2, 3 or 4, or null (warned once) for another type or
/// when no program directory is known.
const char* gen_getinstalldir(int32_t type);
/// The configuration directory of the installation of type, or null.
const char* gen_getinstallconfigdir(int32_t type);
/// The site-defaults directory of the installation of type, or null.
const char* gen_getsitedefaultconfigdir(int32_t type);
/// gen_getsitedefaultconfigdir(type).
const char* gen_getdefaultconfigdir(int32_t type);
/// The target directory of the type-2 installation, or null.
const char* gen_gettargetdir();
/// The type-4 configuration directory, the development tree judged by the program directory.
const char* gen_getideconfigdir();
/// The host platform's name: "linux64".
const char* gen_gethostplatform();
/// 1: the host is 64-bit.
int gen_host_is_64bit();
/// A new path of name below directory (the type-2 installation when null), its "host64"
/// form when preferred and executable.
char* gen_gettoolpath(const char* name, const char* directory, unsigned char prefer_64bit);
/// A new path named by directory's ".redirect_tools" file (or by the environment), or null
/// when the file has no first line.
char* gen_getredirecttoolsdir(const char* directory, unsigned char ignore_environment);
/// "KTX_REDIRECT_TOOLS_PATH".
const char* gen_redirect_tools_envname();
/// A new path of name in the program directory.
char* gen_progdir_file(const char* name);
/// gen_getprogdir().
const char* gen_getprogdir_alias();
/// The program directory joined with the program name, or null.
const char* gen_getprogbase();
/// 1 when the program's site-defaults directory holds ".ide_sequence", else 0.
int gen_has_ide_sequence();
/// 1 when the type-4 installation holds a ".rtos_is_tessaline" file with a line, else 0.
int gen_is_tessaline_install();
/// 1 when directory became (or already is) the type-2 installation of a tessaline
/// installation, else 0.
int gen_set_tessaline_toolsdir(const char* directory);
/// Does nothing.
void gen_config_noop();

// ---- User configuration ----

/// The user configuration directory, created when asked; a failure leaves a new text in
/// *error (when given).
const char* gen_getuserconfigdir(unsigned char create, char** error);
/// The versioned user configuration directory ("v" and the major version below the user
/// one), created when asked; a failure leaves a new text in *error.
const char* gen_getuserversionconfigdir(unsigned char create, char** error);
/// Makes a non-empty directory the user configuration directory; null or empty: nothing.
void gen_setuserconfigdir(const char* directory);
/// Forgets the user directories and the type-4 configuration, site-defaults and target
/// directories.
void gen_reset_config_dirs();

// ---- Searching configuration files ----

/// A new path of the first place that holds name (not a directory), or null.
char* gen_findconfigfile(const char* name, int mode, unsigned char defaults_only,
                         const char* const* before, const char* const* after, char** error);
/// A new path of name found in the user directories, directory, then gen_findinconfig;
/// or null.
char* gen_findconfig_in(const int32_t* types, const char* directory, unsigned char defaults_only,
                        const char* name, int mode);
/// A new path of name found in the user, configuration and site-defaults directories of
/// the 0-terminated types, or null.
char* gen_findinconfig(const int32_t* types, unsigned char defaults_only, const char* name,
                       int mode);
/// A new path of name found in the installation directories of types, or null.
char* gen_findininstall(const int32_t* types, const char* name, int mode);
/// 1 when path is accessible in mode (or executable for mode 1), else 0.
int gen_config_access(const char* path, int mode);
/// A new path of the configuration file for name in directory.
char* gen_getcfgfile(const char* directory, const char* name, unsigned char allow_name_file,
                     unsigned char try_override);

// ---- Version stamps and version text ----

/// The product stamp: 0 whole, 1 after "@(#)", 2 from the version number, 3 that when
/// overwritten since the build (else null); another kind as 0.
const char* vstamp_product(int32_t kind);
/// The customer stamp: 1 after "@(#)", 3 that when overwritten (else null), else whole.
const char* vstamp_customer(int32_t kind);
/// The build-directory stamp, kinds as vstamp_customer.
const char* vstamp_directory(int32_t kind);
/// The version-control stamp, kinds as vstamp_customer.
const char* vstamp_vcinfo(int32_t kind);
/// stamp + skip when stamp (with "@(#)") differs from its default (without), else null.
const char* vstamp_patched_text(const char* stamp, const char* dflt, int32_t skip);
/// Word i (0 to 9) of the build-information table; 0xFFFFFFFF for another i.
uint32_t vstamp_buildinfo_word(int32_t i);
/// Does nothing.
void vstamp_nop();
/// vstamp_product(0).
const char* gen_whatstring();
/// 1 when the version numbers were read from the product stamp, else 0.
int gen_parseversion();
/// The major version; minor and patch stored when asked.
int32_t gen_getversion(int32_t* minor, int32_t* patch);
/// gen_getversion(null, null).
int32_t gen_getmajorversion();
/// The version text; the short form "V6.6.4" is in a buffer that the next call overwrites.
const char* gen_getversiontext(unsigned char short_form);
/// The release sequence number of the installation (149 when it names none).
int32_t gen_getsequence();
/// 149 for "v50", 219 for "v54", else 1000000.
int32_t gen_release_sequence(const char* release);
