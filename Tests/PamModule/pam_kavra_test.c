/* A PAM module of the tests' own, for the password check's conversation: in its service file's
 * arguments it is told what to ask and what to answer.
 *
 * auth (pam_sm_authenticate), in this order:
 *   info=TEXT      sends TEXT as PAM_TEXT_INFO ("[info=Place your finger on the reader]": brackets
 *                  hold an argument with spaces);
 *   items          sends "PAM_TTY=... PAM_RUSER=..." as PAM_TEXT_INFO, "(unset)" for either unset;
 *   password=TEXT  asks "Password: " hidden, the answer must be TEXT;
 *   code=TEXT      asks "One-time code: " visible, the answer must be TEXT;
 *   error=TEXT     sends TEXT as PAM_ERROR_MSG when an answer was wrong.
 * A failed conversation returns its error; a wrong answer PAM_AUTH_ERR; else PAM_SUCCESS.
 *
 * account (pam_sm_acct_mgmt): account=expired refuses with PAM_ACCT_EXPIRED, account=newtok with
 * PAM_NEW_AUTHTOK_REQD; otherwise PAM_SUCCESS. */

#include <security/pam_ext.h>
#include <security/pam_modules.h>

#include <stdlib.h>
#include <string.h>

static const char* argument(int argc, const char** argv, const char* name) {
    const size_t length = strlen(name);
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
            return argv[i] + length + 1;
        }
    }
    return NULL;
}

static int flag(int argc, const char** argv, const char* name) {
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], name) == 0) {
            return 1;
        }
    }
    return 0;
}

static const char* item(pam_handle_t* handle, int type) {
    const void* value = NULL;
    if (pam_get_item(handle, type, &value) != PAM_SUCCESS || value == NULL) {
        return "(unset)";
    }
    return (const char*)value;
}

/* Asks `prompt` in `style` and compares the answer with `expected`: PAM_SUCCESS, PAM_AUTH_ERR, or
 * the conversation's failure. */
static int ask(pam_handle_t* handle, int style, const char* prompt, const char* expected) {
    char* answer = NULL;
    const int result = pam_prompt(handle, style, &answer, "%s", prompt);
    if (result != PAM_SUCCESS) {
        return result;
    }
    const int right = answer != NULL && strcmp(answer, expected) == 0;
    if (answer != NULL) {
        memset(answer, 0, strlen(answer));
        free(answer);
    }
    return right ? PAM_SUCCESS : PAM_AUTH_ERR;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* handle, int flags, int argc, const char** argv) {
    (void)flags;
    const char* info = argument(argc, argv, "info");
    const char* password = argument(argc, argv, "password");
    const char* code = argument(argc, argv, "code");
    const char* error = argument(argc, argv, "error");
    if (info != NULL) {
        pam_info(handle, "%s", info);
    }
    if (flag(argc, argv, "items")) {
        pam_info(handle, "PAM_TTY=%s PAM_RUSER=%s", item(handle, PAM_TTY), item(handle, PAM_RUSER));
    }
    int result = PAM_SUCCESS;
    if (password != NULL) {
        result = ask(handle, PAM_PROMPT_ECHO_OFF, "Password: ", password);
    }
    if (code != NULL && (result == PAM_SUCCESS || result == PAM_AUTH_ERR)) {
        const int coded = ask(handle, PAM_PROMPT_ECHO_ON, "One-time code: ", code);
        result = result == PAM_SUCCESS ? coded : result;
    }
    if (result == PAM_AUTH_ERR && error != NULL) {
        pam_error(handle, "%s", error);
    }
    return result;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t* handle, int flags, int argc, const char** argv) {
    (void)handle;
    (void)flags;
    (void)argc;
    (void)argv;
    return PAM_SUCCESS;
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t* handle, int flags, int argc, const char** argv) {
    (void)handle;
    (void)flags;
    const char* account = argument(argc, argv, "account");
    if (account != NULL && strcmp(account, "expired") == 0) {
        return PAM_ACCT_EXPIRED;
    }
    if (account != NULL && strcmp(account, "newtok") == 0) {
        return PAM_NEW_AUTHTOK_REQD;
    }
    return PAM_SUCCESS;
}
