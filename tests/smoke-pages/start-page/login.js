// Stand-in for the sign-in page's script: the self-test only fetches it.
window.loginLoaded = true;
