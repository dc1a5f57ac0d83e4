// Stand-in for the dashboard's script: the self-test only fetches it.
window.dashboardLoaded = true;
