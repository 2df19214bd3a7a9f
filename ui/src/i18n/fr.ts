// French. A key missing here falls back to English.
import type { Dictionary } from './dictionary';

export const fr: Dictionary = {
  'acct.settings': 'Réglages',
  'acct.signIn': 'Se connecter pour synchroniser',
  'acct.signOut': 'Se déconnecter',

  'auth.local': 'Utiliser sans compte',
  'auth.notConfigured': 'La synchronisation n’est pas encore disponible sur ce déploiement : les notes restent donc dans ce navigateur uniquement.',
  'auth.sub': 'Des notes privées, chiffrées sur votre appareil et synchronisées partout.',
  'auth.title': 'Se connecter à {app}',

  'boot.failed': 'Impossible d’ouvrir vos notes : {error}',
  'boot.offline': 'Connectez-vous à Internet une première fois pour terminer la configuration de cet appareil.',
  'boot.retry': 'Réessayer',

  'empty.backAll': 'Retour à toutes les notes',
  'empty.noMatch': 'Aucun résultat pour « {q} »',
  'empty.noMatchTitle': 'Aucune note correspondante',
  'empty.none': 'Pas encore de notes ici',
  'empty.noneHint': 'Écrivez quelque chose : tout est enregistré au fil de la frappe.',
  'empty.notebookHint': 'Les notes créées ici sont rangées dans ce carnet.',
  'empty.notebookTitle': 'Ce carnet est vide',
  'empty.readOnly': 'Vous avez un accès en lecture seule à cet espace de travail.',
  'empty.select': 'Sélectionnez une note ou appuyez sur {key}',
  'empty.trash': 'La corbeille est vide',
  'empty.trashHint': 'Les notes supprimées restent ici 30 jours, puis elles disparaissent.',
  'empty.welcomeBody': 'Les notes sont d’abord enregistrées sur cet appareil : tout fonctionne hors ligne.',
  'empty.welcomeTitle': 'Bienvenue dans {app}',
  'empty.write': 'Écrire une note',

  'lang.label': 'Langue',

  'list.clearSearch': 'Effacer la recherche',
  'list.count': { one: '{n} note', other: '{n} notes' },
  'list.emptiedTrash': 'Corbeille vidée',
  'list.emptyTrash': 'Vider la corbeille',
  'list.emptyTrashConfirm': 'Supprimer définitivement tout le contenu de la corbeille ? Cette action est irréversible.',
  'list.othersSec': 'Notes',
  'list.pinnedSec': 'Épinglées',
  'list.results': 'Résultats de recherche',
  'list.search': 'Rechercher des notes, des étiquettes, des listes…',

  'lock.errGeneric': 'Une erreur s’est produite : {msg}',
  'lock.lockedNote': 'Note verrouillée',
  'lock.nbEncryptedLabel': 'Carnet chiffré',

  'menu.deleted': 'Supprimé définitivement',

  'nav.all': 'Toutes les notes',
  'nav.archive': 'Archives',
  'nav.calendar': 'Calendrier',
  'nav.newNotebook': 'Nouveau carnet',
  'nav.notebookName': 'Nom du carnet',
  'nav.notebooks': 'Carnets',
  'nav.notebooksEmpty': 'Regroupez vos notes dans des carnets',
  'nav.pinned': 'Épinglées',
  'nav.tags': 'Étiquettes',
  'nav.tagsEmpty': 'Les étiquettes apparaissent ici',
  'nav.tasks': 'Tâches en cours',
  'nav.trash': 'Corbeille',

  'nb.deleteForeverConfirm': 'Supprimer « {name} » et ses notes définitivement ? Cette action est irréversible.',
  'nb.inTrash': 'Carnet dans la corbeille',
  'nb.restored': 'Carnet restauré',

  'note.deleteForever': 'Supprimer définitivement',
  'note.new': 'Nouvelle note',
  'note.notSynced': 'Pas encore synchronisée',
  'note.restore': 'Restaurer',
  'note.title': 'Titre',
  'note.untitled': 'Sans titre',

  'role.viewer': 'Lecture seule',

  'theme.dark': 'Sombre',
  'theme.label': 'Thème',
  'theme.light': 'Clair',
  'theme.system': 'Système',

  'time.justNow': 'à l’instant',
};
