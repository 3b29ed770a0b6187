// One command and one event: enough to show that the bridge works both ways.
(function () {
  var quor = window.__QUOR__;
  var show = function (id, text) { document.getElementById(id).textContent = text; };
  if (!quor) {
    show('focused', 'not running inside Quor');
    return;
  }
  show('window', quor.label);
  quor.invoke('app_focused', {}).then(
    function (focused) { show('focused', focused ? 'yes' : 'no'); },
    function (error) { show('focused', 'error: ' + error); });
  quor.listen('status-changed', function (payload) { show('status', payload.status); });
})();
